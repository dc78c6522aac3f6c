#include "match/prepare.h"

namespace trawl {

void PrepareMatchers() {
    // No item is compiled yet, so there is nothing to prepare.
}

}  // namespace trawl
