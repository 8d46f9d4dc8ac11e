// The GTK engine carries out the answers it is given: scripted answers in
// place of the core, pages on a loopback server.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "gtk_engine.h"
#include "webkit_driver.h"

namespace murk::testing {
namespace {

using shell::ViewId;

class ScriptedAnswers final : public shell::EngineEvents {
public:
  std::string allowed_prefix; // navigations that start so pass
  std::set<ViewId> may_download;
  std::vector<std::string> asked; // every navigation target the engine asked about

  void message(ViewId, std::string_view, std::string_view,
               std::function<void(std::string)>) override {}
  bool navigation_allowed(ViewId, std::string_view target) override {
    asked.emplace_back(target);
    return target.starts_with(allowed_prefix);
  }
  bool new_window_allowed(ViewId) override { return false; } // this engine never asks
  bool download_allowed(ViewId view) override { return may_download.contains(view); }
  bool drop_allowed(ViewId) override { return false; }
  bool full_screen_allowed(ViewId) override { return false; }
  Result<shell::ServedPage> local_page(ViewId, std::string_view) override {
    return Failure{"no local pages here"};
  }
  void content_ended(ViewId, shell::ContentEnd) override {}
  void view_closed(ViewId) override {}
};

class GtkEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    engine_.attach(answers_);
    ASSERT_TRUE(engine_.start({"com.quorvane.murkhalls.test"}));
    answers_.allowed_prefix = server_.origin() + "/";
  }

  WebKitWebView *open(ViewId id, const std::string &path) {
    shell::ViewSettings settings;
    settings.window.label = "view-" + std::to_string(id);
    settings.window.width = 400;
    settings.window.height = 300;
    settings.window.url = server_.origin() + path;
    Status opened = Failure{"not answered"};
    engine_.open_view(id, settings, [&](Status status) { opened = std::move(status); });
    EXPECT_TRUE(opened);
    WebKitWebView *view = engine_.web_view(id);
    EXPECT_TRUE(view && wait_for_load(view));
    return view;
  }

  LoopbackServer server_;
  ScriptedAnswers answers_;
  shell::GtkEngine engine_;
};

bool requested(const LoopbackServer &server, const std::string &path) {
  for (const std::string &line : server.request_lines()) {
    if (line.starts_with("GET " + path + " ")) {
      return true;
    }
  }
  return false;
}

// A page that tries to leave again and again for a while: one of its tries
// may be on its way when the notice is asked for.
const char *kRestlessPage = R"HTML(<!doctype html><title>page</title><p>page</p><script>
let tries = 0;
const leaving = setInterval(() => {
  location.href = '/refused';
  if (++tries === 400) { clearInterval(leaving); document.title = 'done'; }
}, 0);
</script>)HTML";

// A probe that meets the notice replacing the page is never answered (its
// document is gone): it is given up soon, and the next one asks the notice.
std::string body_text(WebKitWebView *view) {
  Result<std::string> text = run_in_page(view, "return document.body?.innerText ?? '';", 3);
  return text ? *text : text.error();
}

// Every load the view began, by address.
std::vector<std::string> *record_loads(WebKitWebView *view) {
  auto *loads = new std::vector<std::string>;
  g_object_set_data_full(
      G_OBJECT(view), "test-loads", loads,
      +[](gpointer owned) { delete static_cast<std::vector<std::string> *>(owned); });
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED) {
                       static_cast<std::vector<std::string> *>(data)->push_back(
                           webkit_web_view_get_uri(view));
                     }
                   }),
                   loads);
  return loads;
}

TEST_F(GtkEngineTest, NoPageNavigationSlipsThroughWhileANoticeLoads) {
  server_.add_page("/restless", kRestlessPage);
  server_.add_page("/refused", "<!doctype html><title>refused</title><p>refused</p>");
  const std::string notice = "<!doctype html><title>notice</title><p>the notice</p>";
  // The page's own tries, and besides them a load asked of the engine (as
  // the core reloads a page), each meeting the notice on its way, twice.
  const bool engine_loads_too[] = {false, true, false, true};
  for (ViewId id = 1; id <= 4; ++id) {
    answers_.allowed_prefix = server_.origin() + "/restless";
    WebKitWebView *view = open(id, "/restless");
    ASSERT_NE(view, nullptr);
    std::vector<std::string> *loads = record_loads(view);
    // Nothing passes from here on, about:blank where notices show included.
    answers_.allowed_prefix = "nothing";
    std::size_t asked = answers_.asked.size();
    ASSERT_TRUE(pump_until([&] { return answers_.asked.size() > asked + 20; }));
    engine_.show_notice(id, notice);
    if (engine_loads_too[id - 1]) {
      engine_.load(id, server_.origin() + "/refused");
    }
    // Until the notice shows or the page has made all its tries.
    ASSERT_TRUE(pump_until([&] {
      return body_text(view) == "\"the notice\"" ||
             g_strcmp0(webkit_web_view_get_title(view), "done") == 0;
    }));
    for (std::size_t i = asked; i < answers_.asked.size(); ++i) {
      EXPECT_EQ(answers_.asked[i], server_.origin() + "/refused") << id;
    }
    for (const std::string &load : *loads) {
      EXPECT_TRUE(g_str_has_prefix(load.c_str(), "about:blank#notice-")) << id << " " << load;
    }
    EXPECT_FALSE(requested(server_, "/refused")) << id;
    // The page is quiet now: the notice shows, at its own address.
    engine_.show_notice(id, notice);
    EXPECT_TRUE(pump_until([&] { return body_text(view) == "\"the notice\""; }, 10)) << id;
    EXPECT_TRUE(g_str_has_prefix(webkit_web_view_get_uri(view), "about:blank#notice-")) << id;
    engine_.close_view(id);
  }
}

// Closes the view that has a script given up on, then lets the waiting
// view's script answer once the late answer has come and its view has gone.
struct LateAnswerSteps {
  shell::GtkEngine &engine;
  ViewId given_up_id;
  WebKitWebView *given_up; // nulled as that view goes
  WebKitWebView *waiting;
  bool closed = false;
  bool released = false;
};

gboolean next_late_answer_step(gpointer data) {
  auto *steps = static_cast<LateAnswerSteps *>(data);
  if (!steps->closed) {
    steps->closed = true;
    steps->engine.close_view(steps->given_up_id);
    return G_SOURCE_CONTINUE;
  }
  if (steps->given_up != nullptr) {
    return G_SOURCE_CONTINUE;
  }
  webkit_web_view_evaluate_javascript(steps->waiting, "release();", -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  steps->released = true;
  return G_SOURCE_REMOVE;
}

// WebKit answers a script that never settles only as its view closes, long
// after the wait for it ended. That answer reaches no other script's wait.
TEST_F(GtkEngineTest, ALateScriptAnswerReachesNoOtherScript) {
  server_.add_page("/page", "<!doctype html><title>page</title><p>page</p>");
  WebKitWebView *given_up = open(1, "/page");
  WebKitWebView *waiting = open(2, "/page");
  ASSERT_TRUE(given_up && waiting);
  EXPECT_FALSE(run_in_page(given_up, "await new Promise(() => {});", 0.5));
  LateAnswerSteps steps{engine_, 1, given_up, waiting};
  g_object_add_weak_pointer(G_OBJECT(given_up), reinterpret_cast<gpointer *>(&steps.given_up));
  guint stepping = g_timeout_add(20, next_late_answer_step, &steps);
  Result<std::string> answer = run_in_page(
      waiting, "return await new Promise(done => { window.release = () => done('its own'); });");
  EXPECT_TRUE(steps.released) << "the given-up view never went";
  EXPECT_EQ(answer ? *answer : answer.error(), "\"its own\"");
  if (!steps.released) {
    g_source_remove(stepping);
  }
  if (steps.given_up) {
    g_object_remove_weak_pointer(G_OBJECT(steps.given_up),
                                 reinterpret_cast<gpointer *>(&steps.given_up));
  }
}

struct DownloadCounts {
  std::map<WebKitWebView *, int> started, destinations, finished;
};

// Connected after the engine's own handler: it sees what the engine let go on.
void count_downloads(WebKitWebContext *context, DownloadCounts &counts) {
  g_signal_connect(
      context, "download-started",
      G_CALLBACK(+[](WebKitWebContext *, WebKitDownload *download, gpointer data) {
        ++static_cast<DownloadCounts *>(data)->started[webkit_download_get_web_view(download)];
        g_signal_connect(download, "decide-destination",
                         G_CALLBACK(+[](WebKitDownload *download, gchar *, gpointer data) {
                           ++static_cast<DownloadCounts *>(data)
                                 ->destinations[webkit_download_get_web_view(download)];
                           webkit_download_cancel(download); // the test writes nothing either
                           return TRUE;
                         }),
                         data);
        g_signal_connect(download, "finished",
                         G_CALLBACK(+[](WebKitDownload *download, gpointer data) {
                           ++static_cast<DownloadCounts *>(data)
                                 ->finished[webkit_download_get_web_view(download)];
                         }),
                         data);
      }),
      &counts);
}

// A download link, from a view the core lets download and from one it does
// not: both reach WebKit's download path, and only the first gets as far as
// choosing a file.
TEST_F(GtkEngineTest, EachViewDownloadsAsTheCoreAnswersForIt) {
  server_.add_page("/page", "<!doctype html><title>page</title><p>page</p>");
  server_.add_response(
      "/attachment", "200 OK",
      {"Content-Type: text/plain", "Content-Disposition: attachment; filename=report.txt"},
      "attacker's text");
  answers_.may_download = {1};
  DownloadCounts counts;
  for (ViewId id : {1, 2}) {
    WebKitWebView *view = open(id, "/page");
    ASSERT_NE(view, nullptr);
    if (id == 1) {
      count_downloads(webkit_web_view_get_context(view), counts);
    }
    ASSERT_TRUE(run_in_page(view, "const a = document.createElement('a');"
                                  "a.href = '/attachment'; a.download = 'report.txt';"
                                  "document.body.append(a); a.click(); return 0;"));
    ASSERT_TRUE(pump_until([&] { return counts.finished[view] == 1; })) << id;
    EXPECT_EQ(counts.started[view], 1) << id;
    EXPECT_EQ(counts.destinations[view], id == 1 ? 1 : 0) << id;
  }
}

} // namespace
} // namespace murk::testing
