/*
 * Two bounded lists in arrival order, searched from the front: cancelled paths, and offers keyed
 * by path and peer address together. Adding to a full list drops its oldest entry first.
 */
#include "desk/transfer_state.hpp"

#include <algorithm>
#include <utility>

namespace vez::desk {

void BoundedPathSet::insert(const std::string& path) {
  // A path already present keeps its old place, so inserting it again does not put off its
  // eviction.
  if (contains(path)) return;
  if (paths_.size() >= kCapacity) paths_.pop_front();
  paths_.push_back(path);
}

void BoundedPathSet::remove(const std::string& path) { std::erase(paths_, path); }

bool BoundedPathSet::contains(const std::string& path) const {
  return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
}

void OfferedFiles::add(FileDescriptor descriptor, std::string peerIp) {
  // A new offer of the same file to the same peer replaces the old one (the
  // file may have changed since).
  remove(descriptor.FilePath, peerIp);
  // Tested after the removal above, so renewing an offer in a full list evicts no other offer.
  if (offers_.size() >= kCapacity) offers_.pop_front();
  offers_.push_back({std::move(descriptor), std::move(peerIp)});
}

void OfferedFiles::remove(const std::string& path, const std::string& peerIp) {
  std::erase_if(offers_, [&](const Offer& o) { return o.descriptor.FilePath == path && o.peerIp == peerIp; });
}

const OfferedFiles::Offer* OfferedFiles::find(const std::string& path, const std::string& peerIp) const {
  for (const auto& offer : offers_) {
    // The pointer leads into offers_, so it may dangle after the next add or remove.
    if (offer.descriptor.FilePath == path && offer.peerIp == peerIp) return &offer;
  }
  return nullptr;
}

OfferedFiles::Offer* OfferedFiles::find(const std::string& path, const std::string& peerIp) {
  return const_cast<Offer*>(std::as_const(*this).find(path, peerIp));
}

}  // namespace vez::desk
