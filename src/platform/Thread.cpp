// The process's tick source, the same on both systems: an installed one, else the system's.
#include <atomic>

#include "platform/Thread.h"

namespace qab {
namespace {

std::atomic<TickSource*> g_pTickSource{nullptr};

}  // namespace

TickSource* SetTickSource(TickSource* source) { return g_pTickSource.exchange(source); }

TickSource& GetTickSource() {
  TickSource* source = g_pTickSource.load();
  return source != nullptr ? *source : GetSystemTickSource();
}

}  // namespace qab
