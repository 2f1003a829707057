// The kit's tables of images, sections and routines, shared by the program model's readers and
// lookups. Tables only grow (an image, once added, stays), so handles are indexes that never move.
#ifndef KIT_MODEL_PROGRAM_MODEL_H
#define KIT_MODEL_PROGRAM_MODEL_H

#include "kit/kit.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace kit {

struct Image {
    std::string path;                                           // full path of the file
    ADDRINT bias;                                               // load address minus link address
    ADDRINT low, high;                                          // placed span of its sections, high exclusive
    std::vector<uint32_t> sections;                             // SEC indexes in file order
    std::unordered_map<std::string, uint32_t> routine_by_name;  // every alias -> RTN index
};

struct Section {
    std::string name;
    ADDRINT address;         // placed start
    UINT32 size;             // bytes
    uint32_t image;          // IMG index
    uint32_t next;           // next SEC of the image, 0 after the last
    uint32_t first_routine;  // RTN index, 0 when it has none
    bool executable;         // SHF_EXECINSTR: may hold routines
};

struct Routine {
    std::string name;  // the preferred alias
    ADDRINT address;   // placed start
    UINT32 size;       // bytes, never 0
    uint32_t section;  // SEC index
    uint32_t next;     // next RTN of the section, 0 after the last
};

// Index 0 of each table is the invalid handle's entry.
extern std::deque<Image> images;
extern std::deque<Section> sections;
extern std::deque<Routine> routines;

// Reads the ELF file at path and adds it as an image placed at bias (load address minus link
// address). Returns the new image, or an invalid one with the reason in problem. Takes the client
// lock. The engine calls this for every image the program maps; the native run, for each file.
IMG addImage(const std::string& path, ADDRINT bias, std::string* problem);

// Indexes a freshly read image's routines for lookups by address. Called by addImage.
void indexRoutines(IMG img);

// The image whose placed span holds address; invalid when none does.
IMG imageContaining(ADDRINT address);

}  // namespace kit

#endif
