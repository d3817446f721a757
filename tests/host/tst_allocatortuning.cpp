#include "host/AllocatorTuning.h"

#include <QtTest>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace corvanta;

class TestAllocatorTuning : public QObject
{
    Q_OBJECT
private slots:
    void largeBlocksGoBackWhenFreed()
    {
#if !defined(__GLIBC__)
        QSKIP("Only glibc's allocator is tuned");
#elif defined(__SANITIZE_ADDRESS__)
        QSKIP("The sanitizer's allocator takes no glibc settings");
#else
        QVERIFY(host::returnLargeBlocksWhenFreed());
        // glibc's own rule raises its mapping threshold to the size of a mapped block once that
        // is freed: after this one, blocks of up to 24 MiB would stay in its heap.
        void *volatile first = std::malloc(24u << 20);
        QVERIFY(first);
        std::free(first);

        const std::size_t before = mallinfo2().hblkhd;
        void *volatile block = std::malloc(8u << 20);
        QVERIFY(block);
        const std::size_t during = mallinfo2().hblkhd;
        std::free(block);
        QVERIFY2(during >= before + (8u << 20), "an 8 MiB block was not mapped on its own");
        QCOMPARE(mallinfo2().hblkhd, before); // and went back to the system when freed
#endif
    }
};

QTEST_GUILESS_MAIN(TestAllocatorTuning)
#include "tst_allocatortuning.moc"
