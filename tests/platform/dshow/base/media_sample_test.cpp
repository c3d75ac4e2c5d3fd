/*
 * Drives CMemAllocator through the IMemAllocator and IMediaSample interfaces: waiting for a free
 * buffer, decommitting, refused requests and the reuse of a sample. A buffer goes back to the
 * allocator when the last ComPtr holding its sample is cleared, so the tests run the allocator dry
 * and then drop one pointer. Calls that must block run on a second thread through std::async,
 * which leaves the test thread free to release a sample or decommit meanwhile.
 */
#include "platform/dshow/base/media_sample.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/platform/dshow/base/test_filters.h"

namespace {

// SetProperties has to come before Commit, which answers VFW_E_SIZENOTSET on an allocator without
// a size. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
ComPtr<IMemAllocator> Committed(int buffers, int bytes, int align = 1) {
    ComPtr<IMemAllocator> a;
    EXPECT_EQ(CMemAllocator::Create(a.Put()), S_OK);
    ALLOCATOR_PROPERTIES req{buffers, bytes, align, 0}, actual{};
    EXPECT_EQ(a->SetProperties(req, &actual), S_OK);
    EXPECT_EQ(a->Commit(), S_OK);
    return a;
}

TEST(Allocator, GetBufferWaitsUntilASampleComesBack) {
    auto a = Committed(2, 64);
    ComPtr<IMediaSample> s1, s2;
    ASSERT_EQ(a->GetBuffer(s1.Put(), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(a->GetBuffer(s2.Put(), nullptr, nullptr, 0), S_OK);
    EXPECT_NE(s1.Get(), s2.Get());

    // Both buffers are out, so the flag turns what would be a wait into an immediate
    // VFW_E_TIMEOUT.
    ComPtr<IMediaSample> none;
    EXPECT_EQ(a->GetBuffer(none.Put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    std::atomic<bool> got{false};
    auto waiter = std::async(std::launch::async, [&] {
        ComPtr<IMediaSample> s3;
        HRESULT hr = a->GetBuffer(s3.Put(), nullptr, nullptr, 0);
        got = true;
        return hr;
    });
    // Still waiting while both are out.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(got);
    // This was the only reference to the sample, so its buffer goes back and the waiting GetBuffer
    // can finish. Without it waiter.get() would block forever.
    s1 = nullptr;
    EXPECT_EQ(waiter.get(), S_OK);
}

TEST(Allocator, DecommitWakesAWaiterAndRefusesLaterRequests) {
    auto a = Committed(1, 64);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(a->GetBuffer(held.Put(), nullptr, nullptr, 0), S_OK);
    auto waiter = std::async(std::launch::async, [&] {
        ComPtr<IMediaSample> s;
        return a->GetBuffer(s.Put(), nullptr, nullptr, 0);
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(a->Decommit(), S_OK);
    EXPECT_EQ(waiter.get(), VFW_E_NOT_COMMITTED);

    ComPtr<IMediaSample> late;
    EXPECT_EQ(a->GetBuffer(late.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_FALSE(late);
    // Properties cannot change while a sample is still out, and can once it is back.
    ALLOCATOR_PROPERTIES req{2, 32, 1, 0}, actual{};
    EXPECT_EQ(a->SetProperties(req, &actual), VFW_E_BUFFERS_OUTSTANDING);
    held = nullptr;
    EXPECT_EQ(a->SetProperties(req, &actual), S_OK);
    EXPECT_EQ(actual.cBuffers, 2);
    EXPECT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> again;
    EXPECT_EQ(a->GetBuffer(again.Put(), nullptr, nullptr, 0), S_OK);
    // 32 instead of the first 64 shows that the second Commit used the new properties.
    EXPECT_EQ(again->GetSize(), 32);
}

TEST(Allocator, RefusesBadRequests) {
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CMemAllocator::Create(a.Put()), S_OK);
    EXPECT_EQ(a->Commit(), VFW_E_SIZENOTSET);
    ALLOCATOR_PROPERTIES actual{};
    EXPECT_EQ(a->SetProperties({1, 16, 3, 0}, &actual), VFW_E_BADALIGN);
    ASSERT_EQ(a->SetProperties({1, 16, 64, 8}, &actual), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    EXPECT_EQ(a->SetProperties({1, 16, 1, 0}, &actual), VFW_E_ALREADY_COMMITTED);
    ComPtr<IMediaSample> s;
    ASSERT_EQ(a->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    // A prefix of 8 bytes was requested too; it is the data pointer, not the start of the prefix,
    // that must fall on a multiple of 64.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    // One byte more than the 16 the buffer holds.
    EXPECT_EQ(s->SetActualDataLength(17), VFW_E_BUFFER_OVERFLOW);
}

TEST(Allocator, ReusedSampleComesBackClearedAndOutlivesItsAllocator) {
    const int32_t before = ModuleObjectCount();
    {
        auto a = Committed(1, 16);
        ComPtr<IMediaSample> s;
        ASSERT_EQ(a->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME t0 = 5, t1 = 9;
        s->SetTime(&t0, &t1);
        s->SetSyncPoint(true);
        s->SetActualDataLength(10);
        MediaType mt = testing_filters::PcmType();
        s->SetMediaType(&mt.Raw());
        // With a single buffer the next GetBuffer has to reuse this one, so anything left over
        // from the first use would show below.
        s = nullptr;
        ASSERT_EQ(a->GetBuffer(s.Put(), nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
        EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
        EXPECT_EQ(s->GetActualDataLength(), 0);
        AM_MEDIA_TYPE* attached = nullptr;
        EXPECT_EQ(s->GetMediaType(&attached), S_FALSE);
        // The allocator goes first; the outstanding sample keeps it alive until it returns.
        a->Decommit();
        a = nullptr;
        // The extra object goes away when s is destroyed at the closing brace, which the last
        // check then measures.
        EXPECT_EQ(ModuleObjectCount(), before + 1);
    }
    EXPECT_EQ(ModuleObjectCount(), before);
}

} // namespace
