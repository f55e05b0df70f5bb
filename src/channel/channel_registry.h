#pragma once
// Which channel each page of the program uses: one live channel per page. Pages of one web
// process share its channel (the process names itself with a token); a page that gets a new
// channel gives up its earlier one, which is closed once no page uses it. A channel whose reader
// ended is forgotten, and its descriptors close with it: this holds no channel alive. So a web
// process that asks again and again, with fresh tokens, costs the program one channel per page.
// Main thread only.
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "channel/page_channel.h"

namespace Orv::Channel {

class ChannelRegistry {
 public:
  ChannelRegistry() = default;
  ChannelRegistry(const ChannelRegistry&) = delete;
  ChannelRegistry& operator=(const ChannelRegistry&) = delete;

  // The open channel of the process named `token`, if it has one: `page` uses it from now on.
  std::shared_ptr<PageChannel> Join(const void* page, const std::string& token);
  // A new channel for the process named `token`, which `page` uses from now on (OpenChannel
  // gives the other arguments their meaning). Null when none can be made.
  std::shared_ptr<PageChannel> Open(const void* page, const std::string& token, ChannelSinks sinks,
                                    int* webEnd, int* webAckEnd, int tiedFd);
  // The channel `page` uses (null: none, or it ended).
  std::shared_ptr<PageChannel> Of(const void* page) const;
  // `page` went: it uses no channel any more.
  void Forget(const void* page);
  // Channels known and open, for tests.
  size_t OpenCount() const;

 private:
  void Use(const void* page, const std::shared_ptr<PageChannel>& channel);
  void Prune();

  std::map<std::string, std::weak_ptr<PageChannel>> byToken_;
  std::map<const void*, std::weak_ptr<PageChannel>> byPage_;
};

}  // namespace Orv::Channel
