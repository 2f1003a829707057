// The kit's tables of images, sections and routines, guarded by the client lock. Tables only grow (an image, once
// added, stays), so handles are indexes that never move.
#ifndef KIT_MODEL_PROGRAM_MODEL_H
#define KIT_MODEL_PROGRAM_MODEL_H

#include "kit/kit.h"
#include "kit/model/elf_file.h"

#include <deque>
#include <string>
#include <unordered_map>

namespace kit {

// Neighbouring entries of a table. Its functions give 0, the invalid handle's index, where there is no entry.
struct IndexRange {
    uint32_t begin, end;

    uint32_t first() const { return begin < end ? begin : 0; }
    uint32_t after(uint32_t index) const { return index + 1 < end ? index + 1 : 0; }
};

struct Image {
    std::string path;                                           // full path of the file
    ADDRINT bias;                                               // load address minus link address
    IndexRange sections;                                        // in file order
    std::unordered_map<std::string, uint32_t> routine_by_name;  // every alias -> RTN index
};

struct Section {
    std::string name;
    ADDRINT address;      // placed start
    UINT32 size;          // bytes
    uint32_t image;       // IMG index
    IndexRange routines;  // in address order; they fill an executable section, and other sections have none
};

struct Routine {
    std::string name;  // the preferred alias
    ADDRINT address;   // placed start
    UINT32 size;       // bytes, never 0
    uint32_t section;  // SEC index
};

// Index 0 of each table is the invalid handle's entry.
extern std::deque<Image> images;
extern std::deque<Section> sections;
extern std::deque<Routine> routines;

// Reads a file that has no problem() and places it as an image at bias (load address minus link address).
IMG addImage(const ElfFile& file, ADDRINT bias);

// Lookups by address find an image from when it is placed until it is removed; its handles stay valid.
void placeImage(IMG img);
void removeImage(IMG img);

}  // namespace kit

#endif
