#pragma once
// The gate's control links, one per room bucket in use: opened by the first
// room of a bucket, closed once its last room is destroyed, forgotten when
// its link drops (with a balancer in front, each bucket's rooms live on the
// one Janus its path hashes to).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "janus_control.h"

namespace murk::gate {

class ControlLinks {
public:
  // control is null when the bucket's link could not be opened.
  using Ready = std::function<void(JanusControl *control)>;
  ControlLinks(boost::asio::io_context &context, const JanusUpstream &upstream,
               const std::string &admin_key);
  ControlLinks(const ControlLinks &) = delete;
  ControlLinks &operator=(const ControlLinks &) = delete;
  void when_ready(const std::string &bucket, Ready ready);
  // The bucket's ready link, or null.
  JanusControl *ready_link(const std::string &bucket) const;
  void close(const std::string &bucket);
  // Destroys the rooms over the bucket's link, then ends it. The bucket's next
  // room opens a new link meanwhile, which the balancer places afresh.
  void retire(const std::string &bucket, std::vector<std::string> rooms);
  void close_all();
  std::size_t count() const { return links_.size(); }
  // A bucket's link dropped after it was ready: its rooms are gone or unknown.
  std::function<void(const std::string &bucket)> on_lost;

private:
  struct Link {
    std::shared_ptr<JanusControl> control;
    std::vector<Ready> waiting{};
  };
  void opened(const std::string &bucket);
  void lost(const std::string &bucket);

  boost::asio::io_context &context_;
  const JanusUpstream &upstream_;
  const std::string &admin_key_;
  std::map<std::string, Link> links_;
};

} // namespace murk::gate
