#include "decode/memo.h"

namespace motlin {

Memo::~Memo() = default;

} // namespace motlin
