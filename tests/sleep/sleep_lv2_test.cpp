// An LV2 host keeps a connected audio port Streaming for as long as it is
// connected: through the bridge the example sleeps all the same, in the
// same block as under zqhost render, and the host hears no difference.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "direct_host.h"
#include "sleep_material.h"

namespace zqtest {
namespace {

TEST(SleepInLv2, the_example_sleeps_through_the_bridge_where_zqhost_render_lets_it) {
    const Audio input = NoiseThenSignedSilence();
    std::string summary;
    const Audio honoured = RenderExample(input, "honour", &summary);
    const Audio ignored = RenderExample(input, "ignore", &summary);

    std::string error;
    std::unique_ptr<BridgeBinary> binary = BridgeBinary::Load(ZQ_SLEEP_BUNDLE, &error);
    ASSERT_NE(binary, nullptr) << error;
    ASSERT_NE(binary->descriptor(), nullptr);
    HostOffer offer;
    offer.max_block = kSleepBlock;
    offer.nominal_block = kSleepBlock;
    const std::vector<float> bridge = RenderDirect(*binary, kSleepRate, offer, kSleepBlock, input.samples,
                                                   input.frames(), {});
    EXPECT_TRUE(SameBits(bridge, honoured.samples)) << "held from frame " << HeldFrom(bridge) << ", zqhost from "
                                                    << HeldFrom(honoured.samples);
    EXPECT_FALSE(SameBits(bridge, ignored.samples)) << "the bridge never let it sleep";
}

}  // namespace
}  // namespace zqtest
