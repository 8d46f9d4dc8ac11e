// Start-up and memory of whole programs: launches each variant in turn
// (alternating, one run of each per round), times process start to the
// launcher's crimson buttons on screen, then takes the tree's PSS.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pss.h"
#include "config/shell_config.h"
#include "webkit_driver.h"

// After our headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using murk::bench::monotonic_ms;

struct Variant {
  std::string name;
  std::string command; // words split on spaces; @URL@ and @PROFILE@ filled in
};

class ScreenGrab {
public:
  ScreenGrab() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      std::fprintf(stderr, "startup_probe: no display\n");
      std::exit(2);
    }
    int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             DefaultDepth(display_, screen), ZPixmap, nullptr, &shm_, width_,
                             height_);
    shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char *>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display_, &shm_);
    shmctl(shm_.shmid, IPC_RMID, nullptr); // freed when detached
  }
  ~ScreenGrab() {
    XShmDetach(display_, &shm_);
    shmdt(shm_.shmaddr);
    XCloseDisplay(display_);
  }
  // Sampled pixels (every second row and column) close to the page's
  // --crimson (#c8102e), the colour of its buttons.
  int crimson_pixels() {
    XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
    int count = 0;
    for (int y = 0; y < height_; y += 2) {
      const auto *row = reinterpret_cast<const std::uint32_t *>(image_->data +
                                                                y * image_->bytes_per_line);
      for (int x = 0; x < width_; x += 2) {
        std::uint32_t p = row[x];
        int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        count += std::abs(r - 0xc8) <= 8 && std::abs(g - 0x10) <= 8 && std::abs(b - 0x2e) <= 8;
      }
    }
    return count;
  }

private:
  Display *display_ = nullptr;
  XImage *image_ = nullptr;
  XShmSegmentInfo shm_{};
  int width_ = 0, height_ = 0;
};

constexpr int kPaintedThreshold = 300;

void pump_for_ms(double ms) {
  double end = monotonic_ms() + ms;
  while (monotonic_ms() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

std::vector<std::string> words(const std::string &command, const std::string &url,
                               const std::string &profile) {
  std::vector<std::string> out;
  std::istringstream in(command);
  std::string word;
  while (in >> word) {
    for (auto [mark, value] : {std::pair<std::string, std::string>{"@URL@", url},
                               std::pair<std::string, std::string>{"@PROFILE@", profile}}) {
      std::size_t at = word.find(mark);
      if (at != std::string::npos) {
        word.replace(at, mark.size(), value);
      }
    }
    out.push_back(word);
  }
  return out;
}

void stop_tree(pid_t child) {
  std::vector<pid_t> tree = murk::bench::process_tree(child);
  kill(-child, SIGTERM);
  for (pid_t pid : tree) {
    kill(pid, SIGTERM);
  }
  double deadline = monotonic_ms() + 5000;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0 && monotonic_ms() < deadline) {
    g_usleep(10000);
  }
  kill(-child, SIGKILL);
  for (pid_t pid : tree) {
    kill(pid, SIGKILL);
  }
  waitpid(child, &status, 0);
}

void run_once(ScreenGrab &screen, const Variant &variant, int round, const std::string &url,
              double settle_ms) {
  std::fflush(stdout);
  std::string profile;
  if (variant.command.find("@PROFILE@") != std::string::npos) {
    char dir[] = "/tmp/murk-bench-profile-XXXXXX";
    profile = mkdtemp(dir);
  }
  std::vector<std::string> argv_words = words(variant.command, url, profile);
  std::vector<char *> argv;
  for (std::string &word : argv_words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  double start = monotonic_ms();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  double painted = -1;
  for (double deadline = start + 30000; monotonic_ms() < deadline;) {
    while (g_main_context_iteration(nullptr, FALSE)) { // serves the loopback page
    }
    if (screen.crimson_pixels() >= kPaintedThreshold) {
      painted = monotonic_ms() - start;
      break;
    }
    g_usleep(1000);
  }
  pump_for_ms(settle_ms);
  long pss = murk::bench::tree_pss_kib(child);
  std::string breakdown = murk::bench::tree_breakdown(child);
  int processes = static_cast<int>(murk::bench::process_tree(child).size());
  stop_tree(child);
  for (double deadline = monotonic_ms() + 5000;
       screen.crimson_pixels() > 0 && monotonic_ms() < deadline;) {
    pump_for_ms(20);
  }
  if (!profile.empty()) {
    std::filesystem::remove_all(profile);
  }
  std::printf("{\"bench\":\"startup\",\"variant\":\"%s\",\"round\":%d,\"paint_ms\":%.1f,"
              "\"pss_kib\":%ld,\"processes\":%d,\"breakdown\":\"%s\"}\n",
              variant.name.c_str(), round, painted, pss, processes, breakdown.c_str());
  std::fflush(stdout);
}

} // namespace

// startup_probe ROUNDS SETTLE_MS name=command [name=command ...]
int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: startup_probe ROUNDS SETTLE_MS name=command...\n");
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  double settle_ms = std::atof(argv[2]);
  std::vector<Variant> variants;
  for (int i = 3; i < argc; ++i) {
    std::string spec = argv[i];
    std::size_t eq = spec.find('=');
    variants.push_back({spec.substr(0, eq), spec.substr(eq + 1)});
  }
  auto config = murk::config::build_shell_config();
  auto page = config ? config->pages.serve("/index.html")
                     : murk::Result<murk::shell::ServedPage>(murk::Failure{"no config"});
  if (!page) {
    std::fprintf(stderr, "startup_probe: no launcher page\n");
    return 2;
  }
  murk::testing::LoopbackServer server;
  server.add_page("/index.html", std::string(page->body.begin(), page->body.end()));
  std::string url = server.origin() + "/index.html";
  ScreenGrab screen;
  // One unreported run of each first, so no variant pays for cold file caches.
  for (const Variant &variant : variants) {
    run_once(screen, variant, -1, url, 500);
  }
  for (int round = 0; round < rounds; ++round) {
    for (const Variant &variant : variants) {
      run_once(screen, variant, round, url, settle_ms);
    }
  }
  return 0;
}
