// Adds a file to the program model without mapping it.
#ifndef TESTS_KIT_MODEL_LOAD_IMAGE_H
#define TESTS_KIT_MODEL_LOAD_IMAGE_H

#include "kit/model/program_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

inline IMG loadImage(const std::string& path, ADDRINT bias)
{
    kit::ElfFile file(open(path.c_str(), O_RDONLY));
    EXPECT_EQ(file.problem(), "") << path;
    IMG img = kit::addImage(file, bias);
    close(file.descriptor());
    return img;
}

#endif
