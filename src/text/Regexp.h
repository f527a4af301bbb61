// The regular-expression engine used by the validators.
#pragma once

namespace qab {

class Regexp {
 public:
  ~Regexp() = default;
};

}  // namespace qab
