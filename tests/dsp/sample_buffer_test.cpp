/*
 * Checks how the growable sample buffers and the bare array resize report success, keep their
 * contents and behave when memory runs out. AllocationCounter watches allocations inside its scope
 * and, after FailAll, makes them fail, so failure paths run on demand.
 */
#include "dsp/sample_buffer.h"

#include <gtest/gtest.h>

#include "dsp/resize_array.h"
#include "tests/support/allocation_counter.h"

TEST(SampleBuffer, NonPositiveCountOnEmptyBufferAllocatesNothing) {
  AllocationCounter counter;
  FloatBuffer buffer;
  EXPECT_EQ(buffer.EnsureCapacity(0), 0);
  EXPECT_EQ(buffer.EnsureCapacity(-5), 0);
  EXPECT_EQ(counter.count(), 0);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0);
}

TEST(SampleBuffer, GrowthKeepsDataAndLengthAndNeverShrinks) {
  ComplexBuffer buffer;
  ASSERT_EQ(buffer.EnsureCapacity(3), 0);
  for (int i = 0; i < 3; ++i) buffer.data[i] = Complex{float(i), float(-i)};
  buffer.length = 3;
  ASSERT_EQ(buffer.EnsureCapacity(1000), 0);
  EXPECT_EQ(buffer.capacity, 1000);
  EXPECT_EQ(buffer.length, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buffer.data[i].re, float(i));
    EXPECT_EQ(buffer.data[i].im, float(-i));
  }
  // 10 is below the capacity of 1000, so the call succeeds without changing it.
  ASSERT_EQ(buffer.EnsureCapacity(10), 0);
  EXPECT_EQ(buffer.capacity, 1000);
}

TEST(SampleBuffer, FailedGrowthLeavesItEmptyAndALaterRequestMaySucceed) {
  FloatBuffer buffer;
  ASSERT_EQ(buffer.EnsureCapacity(8), 0);
  buffer.length = 8;
  {
    // The inner scope ends the forced failure, which lets the request after it succeed.
    AllocationCounter counter;
    counter.FailAll();
    EXPECT_EQ(buffer.EnsureCapacity(16), -1);
    EXPECT_EQ(buffer.capacity, 0);
    EXPECT_EQ(buffer.length, 0);
    EXPECT_EQ(buffer.data, nullptr);
  }
  EXPECT_EQ(buffer.EnsureCapacity(16), 0);
  EXPECT_EQ(buffer.capacity, 16);
}

TEST(ResizeArray, ResizesExactlyKeepsPrefixAndReportsFailureAsNonzero) {
  int* array = nullptr;
  ASSERT_EQ(ResizeArray(array, 4), 0);
  for (int i = 0; i < 4; ++i) array[i] = i * 7;
  ASSERT_EQ(ResizeArray(array, 2), 0);
  EXPECT_EQ(array[1], 7);
  {
    AllocationCounter counter;
    counter.FailAll();
    EXPECT_NE(ResizeArray(array, 100), 0);
    EXPECT_EQ(array, nullptr);
  }
  // A size that overflows a 32-bit size_t must fail, never wrap.
  double* huge = nullptr;
  // 0x7fffffff doubles need about 17 GB, beyond a 32-bit size_t; a 64-bit build might really get
  // them, so it skips this.
  if (sizeof(std::size_t) == 4) {
    EXPECT_NE(ResizeArray(huge, 0x7fffffff), 0);
  }
  // The failed resize already left array null, so this frees a null pointer.
  FreeArray(array);
  EXPECT_EQ(array, nullptr);
}
