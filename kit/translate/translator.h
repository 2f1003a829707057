// From the program's code to a fragment in the cache.
#ifndef KIT_TRANSLATE_TRANSLATOR_H
#define KIT_TRANSLATE_TRANSLATOR_H

#include "kit/translate/code_cache.h"
#include "kit/translate/code_reader.h"

namespace kit {

// Shows the tool the code at location, which begins with a valid instruction, translates it with the tool's calls
// and adds the fragment to the cache. Needs the client lock; throws CodeSpaceFull.
void translate(CodeCache& cache, CodeReader& reader, Location location);

}  // namespace kit

#endif
