#pragma once
// The floor: the least GTK + WebKitGTK code that shows the launcher page from
// a custom scheme and answers a script message. Every figure is set against it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace murk::floor {

// The levers measured against the plain floor.
struct Options {
  bool hardware_acceleration_never = false;    // launcher view only
  bool document_viewer_cache = false;          // cache model of every context
  bool context_per_room = false;               // else one shared ephemeral context
};

// Reads "--hw-never", "--doc-viewer" and "--context-per-room".
Options parse_options(int argc, char **argv);

class Floor {
public:
  explicit Floor(Options options);
  ~Floor();
  Floor(const Floor &) = delete;
  Floor &operator=(const Floor &) = delete;

  // 1280 x 840 window on floor://localhost/index.html. Its "echo" handler
  // replies with the message; a message "open:<url>" opens a room window first.
  WebKitWebView *open_launcher();
  WebKitWebView *open_room(const std::string &url); // 1360 x 860, external page

  WebKitWebView *launcher() const { return launcher_; }
  const std::vector<GtkWidget *> &room_windows() const { return rooms_; }
  std::vector<WebKitWebView *> room_views() const;
  void close_rooms();

private:
  WebKitWebContext *new_context();
  WebKitWebContext *shared_context();

  Options options_;
  WebKitWebContext *shared_ = nullptr;
  WebKitWebView *launcher_ = nullptr;
  std::vector<GtkWidget *> rooms_;
  std::vector<WebKitWebContext *> own_contexts_;
};

} // namespace murk::floor
