#include "janus_watch.h"

#include "stats.h"

namespace murk::gate {

namespace {

constexpr auto kRetry = std::chrono::seconds(1);
// Any bucket's path would do: behind a balancer this watches one Janus host.
constexpr std::string_view kWatchBucket = "0000";

} // namespace

JanusWatch::JanusWatch(boost::asio::io_context &context, const JanusUpstream &upstream,
                       const std::string &admin_key)
    : context_(context), upstream_(upstream), admin_key_(admin_key), retry_(context) {}

void JanusWatch::start() {
  control_ =
      std::make_shared<JanusControl>(context_, upstream_, std::string(kWatchBucket), admin_key_);
  control_->on_ready = [this] {
    reported_lost_ = false;
    log_line("connected to Janus");
  };
  control_->on_lost = [this] { lost(); };
  control_->start();
}

void JanusWatch::lost() {
  if (!reported_lost_) {
    reported_lost_ = true;
    log_line(control_->refused_api_secret()
                 ? "Janus refused the gate's API secret (--api-secret-file); retrying every second"
                 : "Janus is not reachable; retrying every second");
  }
  retry_.expires_after(kRetry);
  retry_.async_wait([this](boost::system::error_code error) {
    if (!error) {
      start();
    }
  });
}

void JanusWatch::stop() {
  retry_.cancel();
  if (auto control = std::move(control_)) {
    control->stop();
  }
}

} // namespace murk::gate
