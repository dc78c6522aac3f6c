#include "expr/compile.h"

#include <initializer_list>

#include "api/run_state.h"
#include "platform/platform.h"

namespace trawl {

void CompileExpression(const char* expression) {
    // Terms are not compiled yet: every expression has nothing to look for.
    (void)expression;
}

void ReleaseCompiledExpression() {
    CompiledExpression& compiled = runState.compiled;
    for (int32_t i = 0; compiled.items != nullptr && i < compiled.itemCount; ++i)
        platform::Release(compiled.items[i].segments);
    platform::Release(compiled.items);
    compiled.items = nullptr;
    compiled.itemCount = 0;
    compiled.itemCapacity = 0;
    platform::Release(compiled.evaluationStack);
    compiled.evaluationStack = nullptr;
    for (char** copy : {&compiled.expressionText, &compiled.expressionUpper, &compiled.operandCopy,
                        &compiled.operatorCopy}) {
        platform::Release(*copy);
        *copy = nullptr;
    }
}

}  // namespace trawl
