// Register state of the application at the points where the kit hands a CONTEXT to a tool.
#include "kit/kit.h"

ADDRINT PIN_GetContextReg(const CONTEXT* ctx, REG reg) { return ctx->regs[reg]; }
void PIN_SetContextReg(CONTEXT* ctx, REG reg, ADDRINT value) { ctx->regs[reg] = value; }
