// An image counts as loaded from when the first of its executable segments is mapped, which is before any of its
// code can run, until the first page of that segment is gone. This needs no help from the dynamic loader.
#include "kit/process/image_reports.h"

#include "kit/model/program_model.h"
#include "kit/process/address_space.h"
#include "kit/services/callbacks.h"

#include <algorithm>
#include <map>
#include <optional>

namespace kit {

namespace {

std::map<ADDRINT, IMG> loaded_images;  // by the address of the mapping that loaded each

// Load address minus link address; nothing when the mapping is not that of an executable segment.
std::optional<ADDRINT> biasOf(const ElfFile& file, ADDRINT address, uint64_t offset)
{
    for (const Elf32_Phdr& segment : file.loadSegments())
        if ((segment.p_flags & PF_X) && pageFloor(segment.p_offset) == offset)
            return address - pageFloor(segment.p_vaddr);
    return std::nullopt;
}

bool isLoaded(const ElfFile& file, ADDRINT bias)
{
    return std::any_of(loaded_images.begin(), loaded_images.end(), [&](const auto& loaded) {
        return IMG_LoadOffset(loaded.second) == bias && IMG_Name(loaded.second) == file.path();
    });
}

}  // namespace

void reportImageAt(ADDRINT address, int descriptor, uint64_t offset)
{
    if (!toolIsActive())
        return;
    ElfFile file(descriptor);
    if (!file.problem().empty())
        return;
    std::optional<ADDRINT> bias = biasOf(file, address, offset);
    if (!bias || isLoaded(file, *bias))
        return;
    IMG img = addImage(file, *bias);
    loaded_images[address] = img;
    runImageCallbacks(img);
}

void forgetImagesIn(ADDRINT start, uint32_t size)
{
    auto loaded = loaded_images.lower_bound(start);
    for (; loaded != loaded_images.end() && loaded->first - start < size; loaded = loaded_images.erase(loaded))
        removeImage(loaded->second);
}

}  // namespace kit
