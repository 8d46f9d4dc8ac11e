// In-process figures for the real shell (GtkShell, real configuration and
// router) and for the floor, each in a process of its own:
//   shell_bench ours|floor roundtrip CALLS
//   shell_bench ours|floor rooms            PSS with 0, 1 and 5 room windows
//   shell_bench ours|floor roomtime REPS    open_room_window to reply and to load
//   shell_bench sizes                       compressed and plain page
// Floor levers: --hw-never --doc-viewer --context-per-room.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/program_commands.h"
#include "commands/router.h"
#include "config/embedded_page.h"
#include "config/shell_config.h"
#include "floor.h"
#include "gtk_shell.h"
#include "pss.h"
#include "webkit_driver.h"

namespace {

using murk::bench::monotonic_ms;
using murk::testing::pump_for;
using murk::testing::run_in_page;

const char *kRoomPage = "<!doctype html><html><head><meta charset=utf-8><title>room</title>"
                        "<style>body{margin:0;background:#101018;color:#eee;font:16px sans-serif}"
                        "h1{padding:24px}</style></head><body><h1>Room</h1>"
                        "<p>Loopback room page.</p></body></html>";

// Runs the real loop (blocking poll, no sleeps) until `done` holds; checked
// every millisecond. pump_until sleeps 1 ms when idle, which would add to
// every round trip.
bool loop_until(const std::function<bool()> &done, double seconds) {
  struct State {
    const std::function<bool()> *done;
    GMainLoop *loop;
    double deadline;
  } state{&done, g_main_loop_new(nullptr, FALSE), monotonic_ms() + seconds * 1000};
  guint source = g_timeout_add(
      1,
      +[](gpointer data) -> gboolean {
        auto *s = static_cast<State *>(data);
        if ((*s->done)() || monotonic_ms() > s->deadline) {
          g_main_loop_quit(s->loop);
        }
        return G_SOURCE_CONTINUE;
      },
      &state);
  if (!done()) {
    g_main_loop_run(state.loop);
  }
  g_source_remove(source);
  g_main_loop_unref(state.loop);
  return done();
}

struct PendingScript {
  bool done = false;
  std::string result;
};

// The answer holds the state too: WebKit may answer after the caller stopped
// waiting (a script whose document went away is answered when its view closes).
std::shared_ptr<PendingScript> start_script(WebKitWebView *view, const std::string &body) {
  auto pending = std::make_shared<PendingScript>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject *source, GAsyncResult *async, gpointer data) {
        std::unique_ptr<std::shared_ptr<PendingScript>> held(
            static_cast<std::shared_ptr<PendingScript> *>(data));
        PendingScript *state = held->get();
        JSCValue *value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), async, nullptr);
        if (value) {
          char *text = jsc_value_to_string(value);
          state->result = text;
          g_free(text);
          g_object_unref(value);
        }
        state->done = true;
      },
      new std::shared_ptr<PendingScript>(pending));
  return pending;
}

// Page script on the real loop; its JSON.stringify'd value.
std::string run_on_loop(WebKitWebView *view, const std::string &body) {
  auto pending = start_script(view, "return JSON.stringify(await (async () => {" + body + "})());");
  loop_until([&] { return pending->done; }, 300);
  return pending->result.empty() ? "{\"error\":\"script failed\"}" : pending->result;
}

// One launcher, ours or the floor's, behind the same few operations.
class Subject {
public:
  virtual ~Subject() = default;
  virtual WebKitWebView *launcher() = 0;
  virtual std::vector<WebKitWebView *> rooms() = 0;
  virtual void close_rooms() = 0;
  // The JS expression that sends one call and awaits its answer.
  virtual std::string open_call(const std::string &url) = 0;
};

class Ours final : public Subject {
public:
  Ours()
      : config_(murk::config::build_shell_config()),
        shell_(*config_, "bench-key",
               murk::commands::make_router(murk::app::program_command_table(random_))) {
    if (!shell_.start()) {
      std::fprintf(stderr, "shell_bench: the shell did not start\n");
      std::exit(2);
    }
  }
  WebKitWebView *launcher() override { return shell_.web_view("main"); }
  std::vector<WebKitWebView *> rooms() override {
    std::vector<WebKitWebView *> views;
    for (const std::string &label : shell_.labels()) {
      if (label != "main") {
        views.push_back(shell_.web_view(label));
      }
    }
    return views;
  }
  void close_rooms() override {
    for (const std::string &label : shell_.labels()) {
      if (label != "main") {
        gtk_widget_destroy(GTK_WIDGET(shell_.window(label)));
      }
    }
  }
  std::string open_call(const std::string &url) override {
    return "window.__MURKHALLS__.core.invoke('open_room_window', {url: '" + url +
           "', title: 'Murkhall \\u2014 bench (E2EE)'})";
  }

private:
  murk::SystemRandom random_;
  murk::Result<murk::shell::Config> config_;
  murk::shell::GtkShell shell_;
};

class Floor final : public Subject {
public:
  explicit Floor(murk::floor::Options options) : floor_(options) { floor_.open_launcher(); }
  WebKitWebView *launcher() override { return floor_.launcher(); }
  std::vector<WebKitWebView *> rooms() override { return floor_.room_views(); }
  void close_rooms() override { floor_.close_rooms(); }
  std::string open_call(const std::string &url) override {
    return "window.webkit.messageHandlers.echo.postMessage('open:" + url + "')";
  }

private:
  murk::floor::Floor floor_;
};

bool all_loaded(const std::vector<WebKitWebView *> &views, std::size_t count) {
  if (views.size() != count) {
    return false;
  }
  for (WebKitWebView *view : views) {
    if (webkit_web_view_is_loading(view) || webkit_web_view_get_uri(view) == nullptr) {
      return false;
    }
  }
  return true;
}

// Sequential awaited calls timed in the page, in microseconds. This WebKit
// rounds performance.now() to whole milliseconds, so besides single calls
// (1 ms steps) the calls are also timed in runs of ten, whose mean per call
// has 0.1 ms steps; the mean over all calls is exact.
std::string time_calls(WebKitWebView *view, const std::string &call, int calls) {
  std::string body =
      "const n = " + std::to_string(calls) +
      "; const d = new Float64Array(n); const runs = [];"
      "let tick = performance.now(), step = 0;"
      "while (step === 0) { step = performance.now() - tick; }"
      "const t0 = performance.now(); let r0 = t0;"
      "for (let i = 0; i < n; i++) { const t = performance.now();"
      " try { await " +
      call +
      "; } catch (e) {} const e = performance.now();"
      " d[i] = e - t; if (i % 10 === 9) { runs.push((e - r0) / 10); r0 = e; } }"
      "const total = performance.now() - t0; d.sort(); runs.sort((a, b) => a - b);"
      "const at = (a, q) => a[Math.min(a.length - 1, Math.floor(q * a.length))] * 1000;"
      "return {mean_us: total * 1000 / n, p50_us: at(d, 0.5), p99_us: at(d, 0.99),"
      " max_us: d[n - 1] * 1000, run10_p50_us: at(runs, 0.5),"
      " run10_p99_us: at(runs, 0.99), clock_step_us: step * 1000};";
  return run_on_loop(view, body);
}

// Replies with the message itself, as the floor's handler does, but on our
// own launcher view: same page, web process and loop as the shell's calls.
gboolean echo_back(WebKitUserContentManager *, JSCValue *message, WebKitScriptMessageReply *reply,
                   gpointer) {
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

void add_same_view_echo(WebKitWebView *view) {
  WebKitUserContentManager *content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-with-reply-received::bench_echo", G_CALLBACK(echo_back),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_echo",
                                                                         nullptr);
}

// Blocks of `block` calls of each variant in turn, the order rotated every
// round, so a slow spell of the machine falls on every variant alike; a ratio
// of two variants is taken within each round. A block is timed as a whole:
// this WebKit's clock has whole milliseconds.
std::string time_interleaved(WebKitWebView *view, int rounds, int block) {
  std::string body =
      "const invoke = window.__MURKHALLS__.core.invoke;"
      "const handlers = window.webkit.messageHandlers;"
      "const calls = {"
      " echo: () => handlers.bench_echo.postMessage('ping'),"
      " create: () => invoke('create_encrypted_room', {customSlug: '', tier: 'basic', baseUrl: "
      "''}),"
      " failing: () => invoke('create_encrypted_room', {tier: 'basic', baseUrl: ''}),"
      " 'create-unbridged': () => handlers.murkhalls.postMessage('bench-key\\nj"
      "\"create_encrypted_room\"{\"customSlug\":\"\",\"tier\":\"basic\",\"baseUrl\":\"\"}')};"
      "const names = Object.keys(calls), blocks = {};"
      "for (const name of names) { blocks[name] = []; }"
      "for (let r = 0; r < " +
      std::to_string(rounds) +
      "; r++) {"
      " for (let k = 0; k < names.length; k++) {"
      "  const name = names[(r + k) % names.length], call = calls[name];"
      "  const t = performance.now();"
      "  for (let i = 0; i < " +
      std::to_string(block) +
      "; i++) { try { await call(); } catch (e) {} }"
      "  blocks[name].push((performance.now() - t) * 1000 / " +
      std::to_string(block) +
      "); } }"
      "return blocks;";
  return run_on_loop(view, body);
}

void roundtrip(const std::string &impl, Subject &subject, int calls) {
  WebKitWebView *view = subject.launcher();
  // A check that the calls do what is claimed before timing them.
  if (impl == "ours") {
    std::string ok = *run_in_page(view, "return (await window.__MURKHALLS__.core.invoke("
                                        "'create_encrypted_room', {customSlug: '', tier: 'basic',"
                                        " baseUrl: ''})).slug.length > 0;");
    std::string refused = *run_in_page(
        view, "try { await window.__MURKHALLS__.core.invoke('create_encrypted_room',"
              " {tier: 'basic'}); return 'resolved'; } catch (e) { return 'rejected'; }");
    std::fprintf(stderr, "shell_bench: create works: %s, missing customSlug: %s\n", ok.c_str(),
                 refused.c_str());
    std::printf("{\"bench\":\"roundtrip\",\"variant\":\"create\",\"calls\":%d,\"r\":%s}\n", calls,
                time_calls(view,
                           "window.__MURKHALLS__.core.invoke('create_encrypted_room',"
                           " {customSlug: '', tier: 'basic', baseUrl: ''})",
                           calls)
                    .c_str());
    std::printf("{\"bench\":\"roundtrip\",\"variant\":\"failing\",\"calls\":%d,\"r\":%s}\n", calls,
                time_calls(view,
                           "window.__MURKHALLS__.core.invoke('create_encrypted_room',"
                           " {tier: 'basic', baseUrl: ''})",
                           calls)
                    .c_str());
    // The same call posted straight to the message handler, past the page
    // bridge: what remains is the native path.
    std::printf("{\"bench\":\"roundtrip\",\"variant\":\"create-unbridged\",\"calls\":%d,"
                "\"r\":%s}\n",
                calls,
                time_calls(view,
                           "window.webkit.messageHandlers.murkhalls.postMessage('bench-key\\nj"
                           "\"create_encrypted_room\"{\"customSlug\":\"\",\"tier\":\"basic\","
                           "\"baseUrl\":\"\"}')",
                           calls)
                    .c_str());
    add_same_view_echo(view);
    int block = 100;
    int rounds = std::max(1, calls / block);
    std::printf("{\"bench\":\"roundtrip\",\"variant\":\"interleaved\",\"block\":%d,"
                "\"rounds\":%d,\"block_mean_us\":%s}\n",
                block, rounds, time_interleaved(view, rounds, block).c_str());
  } else {
    std::printf(
        "{\"bench\":\"roundtrip\",\"variant\":\"echo\",\"calls\":%d,\"r\":%s}\n", calls,
        time_calls(view, "window.webkit.messageHandlers.echo.postMessage('ping')", calls).c_str());
    // A message shaped like the bridge's, echoed back whole.
    std::printf("{\"bench\":\"roundtrip\",\"variant\":\"echo-object\",\"calls\":%d,\"r\":%s}\n",
                calls,
                time_calls(view,
                           "window.webkit.messageHandlers.echo.postMessage({key: 'bench-key',"
                           " cmd: 'create_encrypted_room', kind: 'json', payload:"
                           " '{\"customSlug\":\"\",\"tier\":\"basic\",\"baseUrl\":\"\"}'})",
                           calls)
                    .c_str());
  }
}

long settled_pss() {
  pump_for(1.5);
  malloc_trim(0);
  return murk::bench::tree_pss_kib(getpid());
}

void open_and_wait(Subject &subject, const std::string &url, std::size_t count) {
  run_on_loop(subject.launcher(), "await " + subject.open_call(url) + "; return 0;");
  loop_until([&] { return all_loaded(subject.rooms(), count); }, 30);
}

void rooms(const std::string &variant, Subject &subject, const std::string &origin) {
  long zero = settled_pss();
  std::string zero_breakdown = murk::bench::tree_breakdown(getpid());
  open_and_wait(subject, origin + "/room/one", 1);
  long one = settled_pss();
  for (int i = 2; i <= 5; ++i) {
    open_and_wait(subject, origin + "/room/" + std::to_string(i), static_cast<std::size_t>(i));
  }
  long five = settled_pss();
  std::printf("{\"bench\":\"rooms\",\"variant\":\"%s\",\"open\":%zu,\"pss0_kib\":%ld,"
              "\"pss1_kib\":%ld,\"pss5_kib\":%ld,\"processes5\":%zu,\"breakdown0\":\"%s\","
              "\"breakdown5\":\"%s\"}\n",
              variant.c_str(), subject.rooms().size(), zero, one, five,
              murk::bench::process_tree(getpid()).size(), zero_breakdown.c_str(),
              murk::bench::tree_breakdown(getpid()).c_str());
}

void roomtime(const std::string &variant, Subject &subject, const std::string &origin, int reps) {
  for (int rep = 0; rep < reps; ++rep) {
    std::string body = "const t = performance.now(); await " +
                       subject.open_call(origin + "/room/t" + std::to_string(rep)) +
                       "; return performance.now() - t;";
    double start = monotonic_ms();
    auto pending = start_script(subject.launcher(), body);
    bool loaded = loop_until([&] { return all_loaded(subject.rooms(), 1); }, 30);
    double loaded_ms = monotonic_ms() - start;
    loop_until([&] { return pending->done; }, 30);
    std::printf("{\"bench\":\"roomtime\",\"variant\":\"%s\",\"rep\":%d,\"reply_ms\":%s,"
                "\"loaded_ms\":%.2f,\"ok\":%s}\n",
                variant.c_str(), rep, pending->result.empty() ? "null" : pending->result.c_str(),
                loaded_ms, loaded ? "true" : "false");
    std::fflush(stdout);
    subject.close_rooms();
    pump_for(0.3);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "sizes") == 0) {
    std::printf("{\"bench\":\"sizes\",\"page_compressed\":%zu,\"page_plain\":%zu}\n",
                murk_embedded_index_html().size(), murk_embedded_index_html_plain_size());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_bench ours|floor roundtrip|rooms|roomtime [N] [levers]\n");
    return 2;
  }
  std::string impl = argv[1], task = argv[2];
  int count = argc >= 4 ? std::atoi(argv[3]) : 0;
  murk::floor::Options options = murk::floor::parse_options(argc, argv);
  std::string variant = impl;
  for (int i = 3; i < argc; ++i) {
    if (argv[i][0] == '-') {
      variant += std::string(" ") + argv[i];
    }
  }
  gtk_init(&argc, &argv);
  murk::testing::LoopbackServer server;
  for (const char *path : {"/room/one", "/room/2", "/room/3", "/room/4", "/room/5"}) {
    server.add_page(path, kRoomPage);
  }
  for (int rep = 0; rep < 100; ++rep) {
    server.add_page("/room/t" + std::to_string(rep), kRoomPage);
  }
  std::unique_ptr<Subject> subject;
  if (impl == "ours") {
    subject = std::make_unique<Ours>();
  } else {
    subject = std::make_unique<Floor>(options);
  }
  if (!murk::testing::wait_for_load(subject->launcher())) {
    std::fprintf(stderr, "shell_bench: the launcher did not load\n");
    return 2;
  }
  pump_for(0.5);
  if (task == "roundtrip") {
    roundtrip(impl, *subject, count > 0 ? count : 10000);
  } else if (task == "rooms") {
    rooms(variant, *subject, server.origin());
  } else if (task == "roomtime") {
    roomtime(variant, *subject, server.origin(), std::min(count > 0 ? count : 10, 100));
  }
  std::fflush(stdout);
  return 0;
}
