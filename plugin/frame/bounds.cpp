// Limits the whole plug-in shares.
#include "bounds.h"

int32_t boundedLength(const char* text, int32_t limit) {
    int32_t length = 0;
    while (length < limit && text[length] != '\0') {
        ++length;
    }
    return length;
}
