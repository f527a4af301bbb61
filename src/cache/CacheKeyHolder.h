// The key holder that seals and opens cache bodies.
#pragma once

namespace qab {

class CacheKeyHolder {
 public:
  ~CacheKeyHolder() = default;
};

}  // namespace qab
