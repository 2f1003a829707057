// A stretch of the host's address space that reads as zeros and takes memory only where it is written.
#ifndef KIT_TRANSLATE_RESERVATION_H
#define KIT_TRANSLATE_RESERVATION_H

#include <cstddef>
#include <cstdint>

namespace kit {

class Reservation {
public:
    explicit Reservation(size_t size);
    ~Reservation();
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    uint8_t* begin() const { return begin_; }

private:
    uint8_t* begin_;
    size_t size_;
};

// Lets whole pages of the kit's own memory hold generated code.
void makeExecutable(uint8_t* begin, size_t size);

}  // namespace kit

#endif
