// A room window (RoomBrowsers) against a bare `chromium --app` window on the
// same loopback page: time to the page's first contentful paint and PSS of the
// browser's whole process tree. Prints one JSON line per window.
//
//   chromium_room_bench ROUNDS   as real root (to read the sandboxed children's
//                                smaps), under X; both browsers run as uid 1000
//                                in a user namespace, sandbox on
//   chromium_room_bench --open URL   the room side, run inside that namespace
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pss.h"
#include "room_browsers.h"
#include "shell/core/room_size.h"
#include "shell/glib/loop_task.h"

namespace {

using murk::bench::monotonic_ms;

constexpr const char *kChromium = "/usr/lib/chromium/chromium";
constexpr int kWidth = 1360, kHeight = 860;
constexpr double kPaintTimeoutMs = 30000, kSettleMs = 3000, kEndTimeoutMs = 5000;

double epoch_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// ---------- the room side (inside the namespace)

int open_room(const std::string &url) {
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  murk::shell::chromium::RoomBrowsers browsers(
      {}, [loop](murk::shell::ViewId) { g_main_loop_quit(loop); });
  auto signals = murk::shell::quit_on_termination_signals([loop] { g_main_loop_quit(loop); });
  int status = 0;
  std::printf("{\"open_at_epoch_ms\":%.1f}\n", epoch_ms());
  std::fflush(stdout);
  constexpr murk::shell::ViewId kBenchRoom = 1; // the only room
  murk::shell::ViewSettings room;
  room.window = {"murkhall-bench",
                 url,
                 "Bench room",
                 murk::shell::kRoomWidth,
                 murk::shell::kRoomHeight,
                 murk::shell::kRoomMinWidth,
                 murk::shell::kRoomMinHeight,
                 true};
  room.window_class = "murkhalls";
  browsers.open(kBenchRoom, room, [&](murk::Status opened) {
    if (!opened) {
      std::fprintf(stderr, "Could not open Murkhall window: %s\n", opened.error().c_str());
      status = 1;
      g_main_loop_quit(loop);
      return;
    }
    std::printf("{\"pid\":%ld}\n", browsers.browser_pid(kBenchRoom));
    std::fflush(stdout);
  });
  g_main_loop_run(loop);
  for (guint id : signals) {
    g_source_remove(id);
  }
  g_main_loop_unref(loop);
  return status;
}

// ---------- the loopback server: the page, and its paint report

const char *kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Room</title>
<style>body{margin:0;background:#050507;color:#eee;font:20px sans-serif}
main{padding:48px}h1{color:#c8102e}</style></head><body><main><h1>Murkhall</h1>
<p>Waiting for the others to join.</p></main><script>
new PerformanceObserver(function (list) {
  list.getEntriesByName('first-contentful-paint').forEach(function (e) {
    fetch('/fcp' + location.search + '&at=' + (performance.timeOrigin + e.startTime));
  });
}).observe({type: 'paint', buffered: true});
</script></body></html>)";

struct Server {
  int fd = -1;
  int port = 0;
  std::map<int, double> fcp_epoch_ms; // run id -> epoch of its first contentful paint
};

Server listen_on_loopback() {
  Server server;
  server.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (server.fd < 0 || bind(server.fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      listen(server.fd, 16) != 0 ||
      getsockname(server.fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    std::perror("loopback server");
    std::exit(1);
  }
  server.port = ntohs(address.sin_port);
  return server;
}

std::string query_value(const std::string &target, const std::string &key) {
  auto at = target.find(key + "=");
  if (at == std::string::npos) {
    return "";
  }
  at += key.size() + 1;
  return target.substr(at, target.find_first_of("& ", at) - at);
}

void answer(Server &server, int client) {
  pollfd readable{client, POLLIN, 0};
  char buffer[4096];
  ssize_t n = poll(&readable, 1, 1000) > 0 ? read(client, buffer, sizeof buffer - 1) : -1;
  std::string request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  std::string target = request.substr(0, request.find('\r'));
  std::string body;
  std::string type = "text/plain";
  if (target.rfind("GET /room?", 0) == 0) {
    body = kPage;
    type = "text/html; charset=utf-8";
  } else if (target.rfind("GET /fcp?", 0) == 0) {
    server.fcp_epoch_ms[std::atoi(query_value(target, "run").c_str())] =
        std::atof(query_value(target, "at").c_str());
  }
  std::string reply =
      "HTTP/1.1 " + std::string(target.rfind("GET /", 0) == 0 ? "200 OK" : "404 No") +
      "\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\n" +
      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)!write(client, reply.data(), reply.size());
  close(client);
}

// Serves until the run has reported its paint or the time is up.
void serve_for(Server &server, double until_ms, int waiting_for_run) {
  while (monotonic_ms() < until_ms && !server.fcp_epoch_ms.count(waiting_for_run)) {
    pollfd incoming{server.fd, POLLIN, 0};
    if (poll(&incoming, 1, 20) > 0) {
      int client = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        answer(server, client);
      }
    }
  }
}

// ---------- the two sides, started from here

std::vector<std::string> in_user_namespace(std::vector<std::string> command) {
  std::vector<std::string> full{"unshare", "--user", "--map-user=1000", "--map-group=1000", "--"};
  full.insert(full.end(), command.begin(), command.end());
  return full;
}

// Background traffic off, window size as the room's: the switches of the room
// browser that a user's own app window could carry as well.
std::vector<std::string> bare_command(const std::string &profile, const std::string &url) {
  return {kChromium,
          "--user-data-dir=" + profile,
          "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight),
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--disable-domain-reliability",
          "--disable-client-side-phishing-detection",
          "--safebrowsing-disable-auto-update",
          "--no-pings",
          "--metrics-recording-only",
          "--disable-breakpad",
          "--password-store=basic",
          "--app=" + url};
}

struct Child {
  pid_t pid = -1;
  int output = -1; // its stdout, read end
};

Child spawn(const std::vector<std::string> &command) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(pipe_fds[1], STDOUT_FILENO);
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(quiet, STDERR_FILENO);
    std::vector<char *> argv;
    for (const auto &word : command) {
      argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

// One JSON line of the room side's output, e.g. {"pid":123}; -1 when it ends first.
double read_number(int fd, const std::string &key, double until_ms) {
  std::string line;
  char c;
  while (monotonic_ms() < until_ms) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 50) <= 0) {
      continue;
    }
    if (read(fd, &c, 1) != 1) {
      return -1;
    }
    if (c != '\n') {
      line += c;
    } else if (auto at = line.find("\"" + key + "\":"); at != std::string::npos) {
      return std::atof(line.c_str() + at + key.size() + 3);
    } else {
      line.clear();
    }
  }
  return -1;
}

void end(const Child &child) {
  kill(child.pid, SIGTERM);
  double until = monotonic_ms() + kEndTimeoutMs;
  int status = 0;
  while (waitpid(child.pid, &status, WNOHANG) == 0 && monotonic_ms() < until) {
    usleep(20000);
  }
  kill(-child.pid, SIGKILL);
  waitpid(child.pid, &status, 0);
  close(child.output);
}

std::string switch_value(const std::string &cmdline, const std::string &name) {
  std::string wanted(1, ' ');
  wanted.append("--").append(name).append("=");
  auto at = cmdline.find(wanted);
  if (at == std::string::npos) {
    return "";
  }
  at += name.size() + 4;
  return cmdline.substr(at, cmdline.find(' ', at) - at);
}

// Chromium's processes all share one name: label them by --type (and the
// utility's service), "browser" for the one without.
std::string chromium_role(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  // Chromium's children rewrite their command line as one space-separated string.
  std::string cmdline(1, ' ');
  cmdline.append(std::istreambuf_iterator<char>(file), {});
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  std::string type = switch_value(cmdline, "type");
  std::string service = switch_value(cmdline, "utility-sub-type");
  if (type.empty()) {
    return "browser";
  }
  return service.empty() ? type : type.append(":").append(service.substr(0, service.find('.')));
}

std::string roles_breakdown(pid_t root) {
  std::string out;
  for (pid_t pid : murk::bench::process_tree(root)) {
    if (long kib = murk::bench::pss_kib(pid); kib > 0) {
      out.append(out.empty() ? "" : ",").append(chromium_role(pid)).append(":");
      out.append(std::to_string(kib));
    }
  }
  return out;
}

struct Window {
  double fcp_ms = -1; // from start to the room page's first contentful paint
  long pss_kib = 0;
  std::size_t processes = 0;
  std::string breakdown;
};

Window measure(Server &server, int run, pid_t tree_root, double start_epoch_ms) {
  Window window;
  serve_for(server, monotonic_ms() + kPaintTimeoutMs, run);
  if (server.fcp_epoch_ms.count(run)) {
    window.fcp_ms = server.fcp_epoch_ms[run] - start_epoch_ms;
  }
  serve_for(server, monotonic_ms() + kSettleMs, -1); // settle, still serving
  window.pss_kib = murk::bench::tree_pss_kib(tree_root);
  window.processes = murk::bench::process_tree(tree_root).size();
  window.breakdown = roles_breakdown(tree_root);
  return window;
}

std::string page_url(const Server &server, int run) {
  return "http://127.0.0.1:" + std::to_string(server.port) + "/room?run=" + std::to_string(run);
}

Window run_ours(Server &server, int run, const std::string &self) {
  Child child = spawn(in_user_namespace({self, "--open", page_url(server, run)}));
  double deadline = monotonic_ms() + kPaintTimeoutMs;
  double start = read_number(child.output, "open_at_epoch_ms", deadline);
  pid_t browser = static_cast<pid_t>(read_number(child.output, "pid", deadline));
  Window window;
  if (start > 0 && browser > 0) {
    window = measure(server, run, browser, start);
  }
  end(child);
  return window;
}

// extra: switches for a variant of the bare window, e.g. without the spare renderer.
Window run_bare(Server &server, int run, const std::string &scratch,
                const std::vector<std::string> &extra = {}) {
  std::string profile = scratch + "/profile-" + std::to_string(run);
  double start = epoch_ms();
  std::vector<std::string> command = bare_command(profile, page_url(server, run));
  command.insert(command.end() - 1, extra.begin(), extra.end()); // before --app
  Child child = spawn(in_user_namespace(command));
  Window window = measure(server, run, child.pid, start);
  end(child);
  std::error_code ignored;
  std::filesystem::remove_all(profile, ignored);
  return window;
}

void print(int round, const char *variant, const Window &window) {
  std::printf("{\"bench\":\"chromium_room\",\"round\":%d,\"variant\":\"%s\",\"fcp_ms\":%.1f,"
              "\"pss_kib\":%ld,\"processes\":%zu,\"breakdown\":\"%s\"}\n",
              round, variant, window.fcp_ms, window.pss_kib, window.processes,
              window.breakdown.c_str());
  std::fflush(stdout);
}

// The room side needs a runtime directory of its (mapped) user.
std::string prepare_scratch() {
  char scratch[] = "/tmp/murk-chromium-bench-XXXXXX";
  if (!mkdtemp(scratch)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::string run_dir = std::string(scratch) + "/run";
  std::string home = std::string(scratch) + "/home";
  mkdir(run_dir.c_str(), 0700);
  mkdir(home.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  return scratch;
}

// The machine's load and the time of the run, for the report: figures from a
// shared machine are read next to them.
void print_conditions() {
  std::ifstream file("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  file >> one >> five >> fifteen;
  std::time_t now = std::time(nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf(
      "{\"bench\":\"chromium_room\",\"round\":-1,\"variant\":\"conditions\",\"date\":\"%s\","
      "\"load\":[%.2f,%.2f,%.2f],\"cores\":%ld}\n",
      when, one, five, fifteen, sysconf(_SC_NPROCESSORS_ONLN));
}

int compare(int rounds, const std::string &self) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "run as root: the browsers' sandboxed processes are readable only by "
                         "the real root outside their namespace (they run as uid 1000)\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::string scratch = prepare_scratch();
  Server server = listen_on_loopback();
  print_conditions();
  int run = 0;
  for (int round = -1; round < rounds; ++round) { // round -1: warm-up, not reported
    Window ours = run_ours(server, run++, self);
    Window bare = run_bare(server, run++, scratch);
    // The room browser turns the spare renderer off; this shows what that alone does.
    Window bare_no_spare =
        run_bare(server, run++, scratch, {"--disable-features=SpareRendererForSitePerProcess"});
    if (round >= 0) {
      print(round, "ours", ours);
      print(round, "bare", bare);
      print(round, "bare, no spare renderer", bare_no_spare);
    }
  }
  close(server.fd);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--open") {
    return open_room(argv[2]);
  }
  int rounds = argc == 2 ? std::atoi(argv[1]) : 0;
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: chromium_room_bench ROUNDS\n");
    return 2;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::perror("/proc/self/exe");
    return 1;
  }
  return compare(rounds, std::string(self, static_cast<std::size_t>(n)));
}
