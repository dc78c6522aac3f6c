#include "expr/evaluate.h"

namespace trawl {

int EvaluateExpression(int32_t* value) {
    // Boolean expressions are not compiled yet, so there is nothing to evaluate.
    *value = 0;
    return 0;
}

}  // namespace trawl
