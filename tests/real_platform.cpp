// The real platform's own calls where they meet the system: the adapter
// node's open, the lock files' access, the device tree's status.
#include "platform/platform.h"
#include "platform/platform_real.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string temp_dir() {
  char dir[] = "/tmp/tarnlet-real-XXXXXX";
  if (!mkdtemp(dir)) return "";
  return dir;
}

// The node of /dev/i2c-N opened by a run without a controlling terminal (a
// service, the shutdown hook) must not make a terminal behind that path
// its controlling terminal: a pseudo-terminal stands in for such a node.
TEST(RealPlatform, the_adapter_node_never_becomes_the_controlling_terminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  size_t dash = slave.find_last_not_of("0123456789") + 1;
  std::string prefix = slave.substr(0, dash);
  int number = atoi(slave.c_str() + dash);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session: no controlling terminal until one is opened without
    // O_NOCTTY.
    if (setsid() < 0) _exit(2);
    real_platform_paths.i2c_node = prefix.c_str();
    int fd = -1;
    platform_i2c_open(number, &fd);  // a terminal is no adapter: refused, but opened first
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    _exit(tty < 0 && errno == ENXIO ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run took the node as its controlling terminal";
}

// Lock files in a world-writable folder: made 0660 with the lock group
// whatever the umask, opened again by a member of that group, and refused
// when someone outside it made the file first.
TEST(RealPlatform, lock_files_get_the_locks_mode_and_group_and_a_strangers_file_is_refused) {
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  chmod(dir.c_str(), 01777);
  std::string lock_dir = dir + "/";
  real_platform_paths.lock_dir = lock_dir.c_str();
  const int GROUP = 4343;
  mode_t old_umask = umask(022);
  int error = 0;
  int fd = platform_lockfile_open("tarnlet_test", 0660, GROUP, &error);
  umask(old_umask);
  ASSERT_GE(fd, 0) << strerror(error);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_gid, gid_t(GROUP));
  }
  EXPECT_TRUE(platform_lockfile_lock(fd, false));
  platform_lockfile_close(fd);
  char path[256];
  platform_lockfile_path("tarnlet_test", path, sizeof path);
  EXPECT_EQ(std::string(path), lock_dir + "tarnlet_test.lock");

  if (geteuid() == 0) {
    std::string stranger = lock_dir + "planted.lock";
    int p = open(stranger.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(p, 0);
    ASSERT_EQ(fchown(p, 4244, 4244), 0);
    close(p);
    EXPECT_EQ(platform_lockfile_open("planted", 0660, GROUP, &error), -1);
    EXPECT_EQ(error, EPERM);
    unlink(stranger.c_str());
    // A link planted in the lock's place is not followed.
    ASSERT_EQ(symlink("/etc/passwd", (lock_dir + "linked.lock").c_str()), 0);
    EXPECT_EQ(platform_lockfile_open("linked", 0660, GROUP, &error), -1);
    EXPECT_EQ(error, EPERM);
    unlink((lock_dir + "linked.lock").c_str());
  }
  unlink(path);
  rmdir(dir.c_str());
}

// The semaphore as glibc keeps it, /dev/shm/sem.NAME: sem_open's mode goes
// through the umask, so its owner gives it the locks' mode and group after.
TEST(RealPlatform, the_semaphore_file_gets_the_locks_mode_and_group) {
  std::string prefix = "tarnlet-test-" + std::to_string(getpid()) + "-";
  real_platform_paths.sem_prefix = prefix.c_str();
  mode_t old_umask = umask(022);
  PlatformSem *sem = platform_sem_create("sem_i2c_tarnlet", 0660, 1);
  umask(old_umask);
  ASSERT_NE(sem, nullptr) << strerror(errno);
  char path[256];
  platform_sem_path("sem_i2c_tarnlet", path, sizeof path);
  EXPECT_EQ(std::string(path), "/dev/shm/sem." + prefix + "sem_i2c_tarnlet");
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0) << path;
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // what the umask left
  const int GROUP = 4343;
  EXPECT_EQ(platform_lock_grant(path, 0660, geteuid() == 0 ? GROUP : -1), 0);
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_gid, gid_t(GROUP));
  }
  PlatformOwner owner;
  ASSERT_TRUE(platform_lock_owner(path, &owner));
  EXPECT_EQ(owner.mode, 0660u);
  EXPECT_TRUE(platform_sem_trywait(sem));
  platform_sem_post(sem);
  platform_sem_close(sem);
  unlink(path);
  real_platform_paths.sem_prefix = "";
}

TEST(RealPlatform, the_device_tree_status_of_a_node) {
  std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string root = dir + "/";
  real_platform_paths.device_tree = root.c_str();
  mkdir((root + "soc").c_str(), 0755);
  mkdir((root + "soc/i2c@7e804000").c_str(), 0755);
  mkdir((root + "soc/i2c@7e805000").c_str(), 0755);
  {
    std::ofstream status(root + "soc/i2c@7e804000/status", std::ios::binary);
    status.write("okay", 5);  // with its NUL, as the kernel shows it
  }
  char text[32] = "x";
  EXPECT_TRUE(platform_dt_node_status("soc/i2c@7e804000", text, sizeof text));
  EXPECT_STREQ(text, "okay");
  EXPECT_TRUE(platform_dt_node_status("soc/i2c@7e805000", text, sizeof text));
  EXPECT_STREQ(text, "");  // no status property
  EXPECT_FALSE(platform_dt_node_status("soc/i2c@7e205000", text, sizeof text));
  std::filesystem::remove_all(dir);
}

}  // namespace
