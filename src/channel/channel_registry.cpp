/*
 * Maps pages and web-process tokens to channels through weak pointers, so the registry keeps no
 * channel alive. Join and Open both end in Use, which points a page at a channel and closes the
 * channel the page left once no other page maps to it. Forget calls Use with a null page to run
 * the same check. Expired entries are pruned only when a new channel is opened.
 */
#include "channel/channel_registry.h"

namespace Orv::Channel {

std::shared_ptr<PageChannel> ChannelRegistry::Join(const void* page, const std::string& token) {
  auto known = byToken_.find(token);
  if (known == byToken_.end()) return nullptr;
  std::shared_ptr<PageChannel> channel = known->second.lock();
  // A token whose channel was freed or has ended yields null rather than a closed channel.
  if (!channel || !ChannelOpen(*channel)) return nullptr;
  Use(page, channel);
  return channel;
}

std::shared_ptr<PageChannel> ChannelRegistry::Open(const void* page, const std::string& token,
                                                   ChannelSinks sinks, int* webEnd, int* webAckEnd,
                                                   int tiedFd) {
  Prune();
  std::shared_ptr<PageChannel> channel = OpenChannel(sinks, webEnd, webAckEnd, tiedFd);
  if (!channel) return nullptr;
  // A token asked for again (its channel was cut off) names the new channel.
  byToken_[token] = channel;
  Use(page, channel);
  return channel;
}

std::shared_ptr<PageChannel> ChannelRegistry::Of(const void* page) const {
  auto known = byPage_.find(page);
  if (known == byPage_.end()) return nullptr;
  std::shared_ptr<PageChannel> channel = known->second.lock();
  return channel && ChannelOpen(*channel) ? channel : nullptr;
}

void ChannelRegistry::Forget(const void* page) {
  auto known = byPage_.find(page);
  if (known == byPage_.end()) return;
  std::shared_ptr<PageChannel> had = known->second.lock();
  byPage_.erase(known);
  Use(nullptr, had);
}

size_t ChannelRegistry::OpenCount() const {
  size_t count = 0;
  for (const auto& [token, known] : byToken_) {
    auto channel = known.lock();
    if (channel && ChannelOpen(*channel)) ++count;
  }
  return count;
}

// `page` null: only closes `channel` when no page uses it.
void ChannelRegistry::Use(const void* page, const std::shared_ptr<PageChannel>& channel) {
  std::shared_ptr<PageChannel> had;
  if (page) {
    std::weak_ptr<PageChannel>& slot = byPage_[page];
    had = slot.lock();
    slot = channel;
  } else {
    had = channel;
  }
  // There is nothing to close when the page had no channel, or when it is pointed again at the
  // channel it already used.
  if (!had || (page && had == channel)) return;
  // The old channel stays open while any other page still maps to it; an expired slot locks to
  // null and never matches.
  for (const auto& [other, known] : byPage_) {
    if (known.lock() == had) return;
  }
  CloseChannel(*had);
}

void ChannelRegistry::Prune() {
  for (auto it = byToken_.begin(); it != byToken_.end();) {
    it = it->second.expired() ? byToken_.erase(it) : std::next(it);
  }
  for (auto it = byPage_.begin(); it != byPage_.end();) {
    it = it->second.expired() ? byPage_.erase(it) : std::next(it);
  }
}

}  // namespace Orv::Channel
