// What the start-up sweep of WebKit's sandbox records removes and what it
// leaves, on real files, sockets and processes in a scratch runtime folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sandbox_records.h"

namespace fs = std::filesystem;

namespace {

// A pid that no process has: a child that has ended and been reaped.
pid_t ended_pid() {
  pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  return child;
}

// A process that lives until the test ends: the child waits on a pipe.
struct LiveProcess {
  int pipe_fds[2] = {-1, -1};
  pid_t pid = -1;
  LiveProcess() {
    if (pipe(pipe_fds) != 0) {
      return;
    }
    pid = fork();
    if (pid == 0) {
      char byte;
      close(pipe_fds[1]);
      (void)!read(pipe_fds[0], &byte, 1);
      _exit(0);
    }
    close(pipe_fds[0]);
  }
  ~LiveProcess() {
    close(pipe_fds[1]);
    waitpid(pid, nullptr, 0);
  }
};

// A socket file; listening or with its listener gone.
void make_socket(const fs::path &path, bool listening, std::vector<int> &open_fds) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
  ASSERT_EQ(listen(fd, 1), 0);
  if (listening) {
    open_fds.push_back(fd);
  } else {
    close(fd);
  }
}

void make_record(const fs::path &dir) {
  fs::create_directory(dir);
  std::ofstream(dir / "bwrapinfo.json") << "{\"child-pid\": 1}\n";
}

bool present(const fs::path &path) {
  return fs::symlink_status(path).type() != fs::file_type::not_found;
}

struct Case {
  std::string what;
  std::string name;                           // under .flatpak or webkitgtk
  std::function<void(const fs::path &)> make; // makes `name` at the given path
  bool removed;
};

class SandboxRecordSweep : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/mh-records-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime = pattern;
    outside = runtime / "outside";
    fs::create_directories(outside / "dir");
    std::ofstream(outside / "dir" / "keep") << "the user's";
    std::ofstream(outside / "file") << "the user's";
  }
  void TearDown() override {
    for (int fd : fds) {
      close(fd);
    }
    fs::remove_all(runtime);
  }
  fs::path runtime;
  fs::path outside;
  std::vector<int> fds;
};

TEST_F(SandboxRecordSweep, RemovesOnlyDeadProcessesRecordsAndDeadSockets) {
  const std::string dead = std::to_string(ended_pid());
  LiveProcess live;
  ASSERT_GT(live.pid, 0);
  const fs::path records = runtime / ".flatpak";
  const fs::path proxies = runtime / "webkitgtk";
  fs::create_directories(records);
  fs::create_directories(proxies);

  std::vector<Case> cases = {
      {"a dead process's record", ".flatpak/webkit-" + dead + "-4", make_record, true},
      {"a dead process's other record", ".flatpak/webkit-" + dead + "-13", make_record, true},
      {"a live process's record", ".flatpak/webkit-" + std::to_string(live.pid) + "-4", make_record,
       false},
      {"a link named as a dead record", ".flatpak/webkit-" + dead + "-5",
       [&](const fs::path &p) { fs::create_directory_symlink(outside / "dir", p); }, false},
      {"a plain file named as a dead record", ".flatpak/webkit-" + dead + "-6",
       [](const fs::path &p) { std::ofstream(p) << "x"; }, false},
      {"a dead record holding a link", ".flatpak/webkit-" + dead + "-7",
       [&](const fs::path &p) {
         make_record(p);
         fs::create_symlink(outside / "file", p / "link");
       },
       false},
      {"no serial", ".flatpak/webkit-" + dead, make_record, false},
      {"an empty serial", ".flatpak/webkit-" + dead + "-", make_record, false},
      {"a serial with letters", ".flatpak/webkit-" + dead + "-1x", make_record, false},
      {"no pid", ".flatpak/webkit--1", make_record, false},
      {"pid 0", ".flatpak/webkit-0-1", make_record, false},
      {"a pid with letters", ".flatpak/webkit-12ab-1", make_record, false},
      {"another program's record", ".flatpak/flatpak-" + dead + "-1", make_record, false},
      {"a Flatpak instance", ".flatpak/" + dead, make_record, false},
      {"a proxy socket nobody listens on", "webkitgtk/bus-proxy-DEAD01",
       [&](const fs::path &p) { make_socket(p, false, fds); }, true},
      {"an a11y proxy socket nobody listens on", "webkitgtk/a11y-proxy-DEAD02",
       [&](const fs::path &p) { make_socket(p, false, fds); }, true},
      {"a proxy socket with a listener", "webkitgtk/bus-proxy-LIVE01",
       [&](const fs::path &p) { make_socket(p, true, fds); }, false},
      {"another dead socket", "webkitgtk/other-DEAD03",
       [&](const fs::path &p) { make_socket(p, false, fds); }, false},
      {"a plain file named as a proxy", "webkitgtk/bus-proxy-FILE01",
       [](const fs::path &p) { std::ofstream(p) << "x"; }, false},
      {"a link to a dead socket", "webkitgtk/bus-proxy-LINK01",
       [&](const fs::path &p) {
         make_socket(outside / "socket", false, fds);
         fs::create_symlink(outside / "socket", p);
       },
       false},
  };
  if (geteuid() == 0) { // only root can give a file to another user
    cases.push_back({"another user's dead record", ".flatpak/webkit-" + dead + "-8",
                     [](const fs::path &p) {
                       make_record(p);
                       ASSERT_EQ(lchown(p.c_str(), 4242, 4242), 0);
                     },
                     false});
    cases.push_back({"another user's dead socket", "webkitgtk/bus-proxy-USER01",
                     [&](const fs::path &p) {
                       make_socket(p, false, fds);
                       ASSERT_EQ(lchown(p.c_str(), 4242, 4242), 0);
                     },
                     false});
  }
  for (const Case &c : cases) {
    c.make(runtime / c.name);
    ASSERT_TRUE(present(runtime / c.name)) << c.what;
  }

  murk::shell::remove_dead_sandbox_records(runtime);

  for (const Case &c : cases) {
    EXPECT_EQ(present(runtime / c.name), !c.removed) << c.what << " (" << c.name << ")";
  }
  EXPECT_TRUE(fs::exists(outside / "dir" / "keep")) << "a link was followed";
  EXPECT_TRUE(fs::exists(outside / "file")) << "a link was followed";
  EXPECT_TRUE(present(outside / "socket")) << "a link was followed";
}

TEST_F(SandboxRecordSweep, RemovesTheFoldersWhenNothingElseIsInThem) {
  const std::string dead = std::to_string(ended_pid());
  fs::create_directories(runtime / "webkitgtk");
  fs::create_directories(runtime / ".flatpak");
  make_record(runtime / ".flatpak" / ("webkit-" + dead + "-4"));
  make_socket(runtime / "webkitgtk" / "bus-proxy-DEAD01", false, fds);

  murk::shell::remove_dead_sandbox_records(runtime);

  EXPECT_FALSE(present(runtime / ".flatpak"));
  EXPECT_FALSE(present(runtime / "webkitgtk"));
}

TEST_F(SandboxRecordSweep, LeavesLinkedFoldersAlone) {
  const std::string dead = std::to_string(ended_pid());
  make_record(outside / ("webkit-" + dead + "-4"));
  fs::create_directory_symlink(outside, runtime / ".flatpak");
  make_socket(outside / "bus-proxy-DEAD01", false, fds);
  fs::create_directory_symlink(outside, runtime / "webkitgtk");

  murk::shell::remove_dead_sandbox_records(runtime);

  EXPECT_TRUE(fs::exists(outside / ("webkit-" + dead + "-4") / "bwrapinfo.json"));
  EXPECT_TRUE(present(outside / "bus-proxy-DEAD01"));
}

} // namespace
