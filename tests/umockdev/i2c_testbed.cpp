/*
 * Builds a fake Raspberry Pi in a umockdev testbed and runs programs against it as child
 * processes. The constructor turns the world JSON into board and RTC models, lays out sysfs and
 * device tree files, then attaches an ioctl handler to /dev/i2c-1. While run() waits for its
 * child, umockdev calls handle() on another thread, which passes the child's I2C messages to the
 * models and logs them in seen_. The mutex guards the models and that log, since the test's own
 * thread reads both through take_seen() and board().
 */
#include "tests/umockdev/i2c_testbed.h"

#include "sim/i2c_message.h"
#include "tests/harness.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <stdexcept>

using nlohmann::json;

namespace {

// The device tree's first ranges entry, as big-endian words.
const std::vector<uint32_t> PI3_RANGES = {0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000};
// The parent address takes two words here, so bus address 0x7c000000 maps to 0x10_7c000000, over
// 0x04000000 bytes.
const std::vector<uint32_t> PI5_RANGES = {0x7c000000, 0x00000010, 0x7c000000, 0x04000000};

// Where udev puts the adapters' nodes, under their platform devices.
const char *const PI3_ADAPTER_DEVPATH = "/devices/platform/soc/3f804000.i2c/i2c-1";
const char *const PI5_ADAPTER_DEVPATH = "/devices/platform/axi/1000120000.pcie/1f00074000.i2c/i2c-1";

// Reads errno when it throws, so it belongs directly after the call it checks; another library
// call in between could replace the error.
void must(bool ok, const std::string &what) {
  if (!ok) throw std::runtime_error("testbed: " + what + ": " + strerror(errno));
}

// Creates each prefix in turn: "/a/b/c" makes "/a", "/a/b", then "/a/b/c". The search starts at 1
// to skip the leading slash, and mkdir's results are ignored because a prefix may exist already.
void make_dirs(const std::string &path) {
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; at++) mkdir(path.substr(0, at).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

void write_bytes(const std::string &path, const std::string &bytes) {
  make_dirs(path.substr(0, path.rfind('/')));
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  must(bool(out), path);
}

// Device tree cells are big-endian whatever the host's order, so the top byte goes out first:
// 0x7e000000 becomes 7e 00 00 00.
std::string be_words(const std::vector<uint32_t> &words) {
  std::string b;
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(char(w >> shift));
  return b;
}

// Puts a space before each byte, so {0x40, 0x00} gives " 40 00" and can follow the address in a
// log line directly. Four chars hold the space, two digits and the terminator.
std::string hex_bytes(const std::vector<uint8_t> &bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, " %02x", v);
    s += b;
  }
  return s;
}

// Bridges GLib's C callback to the object: self is the `this` given to g_signal_connect. Returning
// true tells umockdev that the request was handled.
gboolean on_handle_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self) {
  return static_cast<I2cTestbed *>(self)->handle(client);
}

}  // namespace

I2cTestbed::I2cTestbed(TestbedPi pi, const json &world) {
  // Keys outside these three are dropped, so a world file written for the simulator can be passed
  // in whole.
  json w = json::object();
  for (const char *key : {"boards", "rtc", "faults"})
    if (world.contains(key)) w[key] = world[key];
  world_ = world_from_json(w);
  if (world.value("/kernel/rtc_claimed"_json_pointer, false)) claimed_.push_back(0x6F);
  if (world.contains("/kernel/claimed"_json_pointer))
    for (unsigned long a : world.at("/kernel/claimed"_json_pointer)) claimed_.push_back(a);
  for (Board &b : world_.boards) b.begin();
  world_.rtc.begin(0);
  // bus_ points into world_, so neither world_ nor its boards vector may be replaced or resized
  // from here on.
  bus_.boards = &world_.boards;
  bus_.rtc = &world_.rtc;
  bus_.faults = &world_.faults;

  testbed_ = umockdev_testbed_new();
  // The returned string belongs to the caller, hence the copy into root_ and the g_free.
  char *root = umockdev_testbed_get_root_dir(testbed_);
  root_ = root;
  g_free(root);
  const bool pi5 = pi != TestbedPi::Pi3Bound;
  const char *adapter = pi5 ? PI5_ADAPTER_DEVPATH : PI3_ADAPTER_DEVPATH;
  // umockdev's device format: P is the sysfs path, N the node, E a uevent property, A an
  // attribute. The doubled backslash leaves an escaped newline inside the attribute's value, while
  // the plain one ends the line.
  std::string description = std::string("P: ") + adapter +
                            "/i2c-dev/i2c-1\n"
                            "N: i2c-1\n"
                            "E: DEVNAME=/dev/i2c-1\n"
                            "E: MAJOR=89\n"
                            "E: MINOR=1\n"
                            "E: SUBSYSTEM=i2c-dev\n"
                            "A: dev=89:1\\n\n"
                            "A: name=i2c-1\\n\n";
  GError *error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
    std::string why = error ? error->message : "?";
    g_clear_error(&error);
    throw std::runtime_error("testbed: " + why);
  }
  std::string sys = root_ + "/sys";
  if (pi == TestbedPi::Pi3Bound) {
    // BSC1's platform device, bound to i2c-bcm2835, with its adapter inside.
    make_dirs(sys + "/bus/platform/drivers/i2c-bcm2835");
    make_dirs(sys + "/bus/platform/devices");
    // The link goes into the device's folder, which exists only once the description above has
    // been added. Its target is relative to that folder: four levels up from 3f804000.i2c is /sys.
    must(symlink("../../../../bus/platform/drivers/i2c-bcm2835",
                 (sys + "/devices/platform/soc/3f804000.i2c/driver").c_str()) == 0, "driver link");
    must(symlink("../../../devices/platform/soc/3f804000.i2c", (sys + "/bus/platform/devices/3f804000.i2c").c_str()) == 0,
         "device link");
  }
  std::string dt = root_ + "/proc/device-tree";
  if (pi != TestbedPi::Pi5SocNodeElsewhere) write_bytes(dt + "/soc/ranges", be_words(pi5 ? PI5_RANGES : PI3_RANGES));
  // The length is explicit because the list holds NULs, at which a plain C string would end: 21
  // characters and a NUL, then 12 and a NUL, make 35.
  write_bytes(dt + "/compatible", pi5 ? std::string("raspberrypi,5-model-b\0brcm,bcm2712\0", 35)
                                      : std::string("raspberrypi,3-model-b\0brcm,bcm2837\0", 35));
  // Whatever opens /dev/mem in here gets a folder, never the machine's memory.
  make_dirs(root_ + "/dev/mem");

  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_handle_ioctl), this);
  if (!umockdev_testbed_attach_ioctl(testbed_, "/dev/i2c-1", handler_, &error)) {
    std::string why = error ? error->message : "?";
    g_clear_error(&error);
    throw std::runtime_error("testbed: attach: " + why);
  }
}

// Detaches the node from the handler before dropping the references to either.
I2cTestbed::~I2cTestbed() {
  if (testbed_) umockdev_testbed_detach_ioctl(testbed_, "/dev/i2c-1", nullptr);
  if (handler_) g_object_unref(handler_);
  if (testbed_) g_object_unref(testbed_);
}

// Each path completes the client exactly once and returns true; without a completion the program's
// ioctl would not return.
bool I2cTestbed::handle(UMockdevIoctlClient *client) {
  std::lock_guard<std::mutex> lock(mutex_);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  // An integer argument is the ioctl's third argument itself.
  unsigned long value = 0;
  if (arg->data_len >= int(sizeof value)) memcpy(&value, arg->data, sizeof value);
  char line[64];
  switch (request) {
    case I2C_FUNCS: {
      GError *error = nullptr;
      // Follows the pointer held at offset 0 of the argument to the program's own variable. The
      // mask must be in place before the call is completed.
      UMockdevIoctlData *funcs = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned long), &error);
      if (!funcs) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return true;
      }
      const unsigned long mask = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
      memcpy(funcs->data, &mask, sizeof mask);
      seen_.push_back("funcs");
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(funcs);
      return true;
    }
    case I2C_TIMEOUT:
      snprintf(line, sizeof line, "timeout %lu", value);
      seen_.push_back(line);
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
      // As in the kernel, a claimed address refuses I2C_SLAVE but not I2C_SLAVE_FORCE: with 0x6f
      // claimed, the first logs "slave 0x6f busy" and fails with EBUSY, the second succeeds.
      bool busy = request == I2C_SLAVE && std::find(claimed_.begin(), claimed_.end(), value) != claimed_.end();
      snprintf(line, sizeof line, "%s 0x%02lx%s", request == I2C_SLAVE ? "slave" : "slave_force", value,
               busy ? " busy" : "");
      seen_.push_back(line);
      umockdev_ioctl_client_complete(client, busy ? -1 : 0, busy ? EBUSY : 0);
      return true;
    }
    case I2C_RDWR: break;
    default:
      // An unknown request is logged as well as refused, so a test comparing the log notices it.
      snprintf(line, sizeof line, "ioctl 0x%lx", request);
      seen_.push_back(line);
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return true;
  }

  // I2C_RDWR in three steps: the call's data, its messages, each buffer.
  GError *error = nullptr;
  UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(i2c_rdwr_ioctl_data), &error);
  if (!data) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
  }
  i2c_rdwr_ioctl_data call;
  memcpy(&call, data->data, sizeof call);
  UMockdevIoctlData *msgs = umockdev_ioctl_data_resolve(data, offsetof(i2c_rdwr_ioctl_data, msgs),
                                                        call.nmsgs * sizeof(i2c_msg), &error);
  if (!msgs) {
    g_clear_error(&error);
    g_object_unref(data);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
  }
  snprintf(line, sizeof line, "rdwr %u", unsigned(call.nmsgs));
  seen_.push_back(line);
  std::vector<UMockdevIoctlData *> bufs;
  // A successful I2C_RDWR returns its number of messages, not 0.
  int result = int(call.nmsgs), failure = 0;
  for (unsigned i = 0; i < call.nmsgs && failure == 0; i++) {
    i2c_msg m;
    memcpy(&m, msgs->data + i * sizeof(i2c_msg), sizeof m);
    // The buffer pointer is found by its offset in the message array: on a 64-bit build, message
    // 1's lies at 16 + 8 = 24.
    UMockdevIoctlData *buf =
        umockdev_ioctl_data_resolve(msgs, i * sizeof(i2c_msg) + offsetof(i2c_msg, buf), m.len, &error);
    if (!buf) {
      g_clear_error(&error);
      failure = EFAULT;
      break;
    }
    bufs.push_back(buf);
    bool read = m.flags & I2C_M_RD;
    std::vector<uint8_t> bytes(buf->data, buf->data + m.len);
    FaultEffect effect = i2c_message_run(bus_, m.addr, read, &bytes, 0);
    // A failed read leaves the program's buffer as it was.
    if (read && effect.outcome == Outcome::Ok) memcpy(buf->data, bytes.data(), bytes.size());
    std::string entry = std::string(read ? "read" : "write");
    snprintf(line, sizeof line, " 0x%02x", unsigned(m.addr));
    entry += line;
    entry += read ? " n=" + std::to_string(m.len) : hex_bytes(bytes);
    entry += std::string(" ") + outcome_name(effect.outcome);
    // Logged before the outcome becomes an errno, so the message that ends the loop still appears,
    // and those after it do not.
    seen_.push_back(entry);
    failure = i2c_message_errno(effect.outcome);
  }
  if (failure) result = -1;
  umockdev_ioctl_client_complete(client, result, failure);
  for (UMockdevIoctlData *b : bufs) g_object_unref(b);
  g_object_unref(msgs);
  g_object_unref(data);
  return true;
}

// Output goes to files rather than pipes, so a talkative child cannot block on a full pipe while
// the parent waits. Don't call this with mutex_ held: handle() needs it to answer the child.
ProgramRun I2cTestbed::run(const std::string &program, const std::vector<std::string> &args) {
  std::string out_path = root_ + "/run.out", err_path = root_ + "/run.err";
  pid_t pid = fork();
  must(pid >= 0, "fork");
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio flushing that the child inherited from the test
    // process.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    std::vector<char *> argv;
    std::vector<std::string> words = {"umockdev-wrapper", program};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into words, which must stay unchanged until execvp.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProgramRun r;
  // A child ended by a signal has no exit code and gives -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

ProgramRun I2cTestbed::run_tarnlet(const std::vector<std::string> &args) { return run(TARNLET_PATH, args); }

// The swap empties the log under the lock, so an entry is handed out once.
std::vector<std::string> I2cTestbed::take_seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> s;
  s.swap(seen_);
  return s;
}

// The reference leads into world_, so a later run's changes show through it. An index out of range
// throws.
const Board &I2cTestbed::board(size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return world_.boards.at(i);
}
