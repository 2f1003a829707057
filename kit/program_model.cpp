// The program model: images, sections and routines of the running program, and their source lines.
// Until images are read from their files, no address belongs to a known routine or line.
#include "kit/kit.h"

namespace {
const std::string empty_name;
}

bool RTN_Valid(RTN rtn) { return rtn.index != 0; }
RTN RTN_FindByAddress(ADDRINT) { return RTN{0}; }
const std::string& RTN_Name(RTN) { return empty_name; }
ADDRINT RTN_Address(RTN) { return 0; }
SEC RTN_Sec(RTN) { return SEC{0}; }
IMG SEC_Img(SEC) { return IMG{0}; }
const std::string& IMG_Name(IMG) { return empty_name; }

void PIN_GetSourceLocation(ADDRINT, INT32* column, INT32* line, std::string* file)
{
    if (column)
        *column = 0;
    if (line)
        *line = 0;
    if (file)
        file->clear();
}
