// Tells the program model and the tool which images the program has loaded. Both functions need the client lock.
#ifndef KIT_PROCESS_IMAGE_REPORTS_H
#define KIT_PROCESS_IMAGE_REPORTS_H

#include "kit/kit.h"

namespace kit {

// The file at descriptor was mapped executable at address, from offset on. When that loads an image and a tool is
// active, the image is read and the image-load callbacks run.
void reportImageAt(ADDRINT address, int descriptor, uint64_t offset);

// The pages in [start, start + size) were unmapped or replaced.
void forgetImagesIn(ADDRINT start, uint32_t size);

}  // namespace kit

#endif
