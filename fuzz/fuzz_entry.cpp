// Runs tarnlet-sim in this process, as often as the caller likes, each run
// against a fresh simulated world and a tool in the state a new process
// starts in.
//
// Everything a run touches on the real file system stays in one scratch
// folder of this process: the world file, the world's lock objects (named
// after it), and a small firmware file that `-fw_update fw.bin` finds. The
// run's working folder is that scratch folder, and an input whose argument
// list holds a '/' is skipped, so that no fuzzed path reaches beyond it (a
// ".." reaches its parent, a folder, which a firmware update cannot read
// from).
#include "fuzz/fuzz_entry.h"

#include "bus/run_state.h"
#include "sim/sim.h"
#include "sim/world.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Scratch {
  std::string dir;
  std::string world;  // dir + "/world.json"
};

std::string scratch_dir;

void remove_scratch() {
  if (scratch_dir.empty()) return;
  for (const char *name : {"world.json", "fw.bin"}) unlink((scratch_dir + "/" + name).c_str());
  SimNames names = sim_names(scratch_dir + "/world.json");
  unlink(names.lock_file.c_str());
  unlink(names.live_file.c_str());
  rmdir(scratch_dir.c_str());
}

// Three firmware records of 67 bytes: header 0x10 k 0x20, then 64 bytes.
void write_firmware(const std::string &path) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  for (int k = 0; k < 3; k++) {
    fputc(0x10, f);
    fputc(k, f);
    fputc(0x20, f);
    for (int i = 0; i < 64; i++) fputc((k * 17 + i * 3 + 1) & 0xFF, f);
  }
  fclose(f);
}

const Scratch &scratch() {
  static Scratch s = [] {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnlet-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      perror("tarnlet-fuzz: mkdtemp");
      abort();
    }
    Scratch made{buf.data(), std::string(buf.data()) + "/world.json"};
    scratch_dir = made.dir;
    atexit(remove_scratch);
    write_firmware(made.dir + "/fw.bin");
    return made;
  }();
  return s;
}


// One run of `tarnlet-sim WORLD entries...` in the scratch folder. The
// argument list is an array of exactly argc + 1 pointers, each entry a block
// of exactly its own length, so that AddressSanitizer sees any read past the
// list or past an entry.
int run_sim(const std::vector<std::string> &entries) {
  const Scratch &s = scratch();
  std::vector<std::string> words = {"tarnlet-sim", s.world};
  words.insert(words.end(), entries.begin(), entries.end());
  size_t argc = words.size();
  std::unique_ptr<std::unique_ptr<char[]>[]> blocks(new std::unique_ptr<char[]>[argc]);
  std::unique_ptr<char *[]> argv(new char *[argc + 1]);
  for (size_t i = 0; i < argc; i++) {
    blocks[i].reset(new char[words[i].size() + 1]);
    memcpy(blocks[i].get(), words[i].c_str(), words[i].size() + 1);
    argv[i] = blocks[i].get();
  }
  argv[argc] = nullptr;

  int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (back < 0 || chdir(s.dir.c_str()) != 0) {
    perror("tarnlet-fuzz: chdir");
    abort();
  }
  // The tool's run state as a new process has it. The last run's mapping
  // and adapter nodes are forgotten, not released: the simulated Pi
  // released them when that run ended.
  run_state_reset();
  int status = sim_main(int(argc), argv.get());
  fflush(stdout);
  if (fchdir(back) != 0) abort();
  close(back);
  return status;
}

}  // namespace

int fuzz_cli_input(const uint8_t *data, size_t size) {
  std::vector<std::string> entries;
  if (size > 0) {
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('/') != std::string::npos) return -1;
    // "a\0b" is two entries, "a\0" is "a" and an empty entry.
    size_t from = 0;
    for (;;) {
      size_t nul = text.find('\0', from);
      entries.push_back(text.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
      if (nul == std::string::npos) break;
      from = nul + 1;
    }
  }
  unlink(scratch().world.c_str());  // a missing world file is the default world
  return run_sim(entries);
}

int fuzz_world_input(const uint8_t *data, size_t size) {
  const Scratch &s = scratch();
  FILE *f = fopen(s.world.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
    perror("tarnlet-fuzz: world file");
    abort();
  }
  // The board's registers, the RTC's time and alarm, and the clock through
  // the shell, each run on the world the run before it saved.
  static const std::vector<std::vector<std::string>> commands = {
      {"-status"}, {"-rtc_status"}, {"-set_wake_up_sources", "0", "0", "90"}, {"-rtc_copy_time_to_pi"}};
  int status = 0;
  for (size_t k = 0; k < commands.size(); k++) {
    // A run's own status cannot tell a refused world from a tool that
    // exited 2, so the world is loaded here first.
    try {
      world_load(s.world);
    } catch (const WorldError &e) {
      if (k == 0) return 2;
      fprintf(stderr, "tarnlet-fuzz: the world saved by %s does not load again: %s\n",
              commands[k - 1][0].c_str(), e.what());
      abort();
    }
    status = run_sim(commands[k]);
  }
  return status;
}
