// One fuzz target: the property named by KORVEX_FUZZ_PROPERTY (tests/fuzz/properties.h) on every
// input libFuzzer makes. A property that fails aborts with its text, and libFuzzer keeps the input.

#include "tests/fuzz/properties.h"

#include <QByteArrayView>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString failure =
        korvex::fuzz::KORVEX_FUZZ_PROPERTY(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "property failed: %s\n", failure.toUtf8().constData());
        std::abort();
    }
    return 0;
}
