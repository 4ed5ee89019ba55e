/*
 * Checks that the queue accepts exactly 65535 pending events, refuses a push when full without
 * disturbing the held ones, and that drain returns them in push order and empties it.
 */
#include "ParameterEventQueue.h"

#include <gtest/gtest.h>

#include <memory>

using vq6::clap::ParameterEvent;
using vq6::clap::ParameterEventQueue;

TEST(ParameterEventQueue, Holds65535PendingEntriesInOrderAndDropsTheRest)
{
    auto queue = std::make_unique<ParameterEventQueue>();
    for (std::uint32_t i = 0; i < 65535; ++i)
    {
        ParameterEvent e;
        e.paramId = i;
        ASSERT_TRUE(queue->push(e)) << i;
    }
    ParameterEvent extra;
    extra.paramId = 99999;
    EXPECT_FALSE(queue->push(extra));
    // The refused push leaves the count at capacity.
    EXPECT_EQ(queue->pending(), 65535u);

    std::uint32_t expected = 0;
    queue->drain([&](const ParameterEvent& e) { EXPECT_EQ(e.paramId, expected++); });
    EXPECT_EQ(expected, 65535u);
    EXPECT_EQ(queue->pending(), 0u);
    EXPECT_TRUE(queue->push(extra)); // room again after the drain
}
