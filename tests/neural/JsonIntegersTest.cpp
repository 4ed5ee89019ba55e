// Whole numbers from model files: what the JSON library's int conversion got
// right still reads the same, anything it would get wrong (undefined for 1e47,
// wrapping for 2^32 + 1) is a clear error, at the reader and through the
// loader for every architecture that reads sizes.

#include "ModelFiles.h"

#include "neural/JsonIntegers.h"
#include "neural/Loader.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
using nlohmann::json;

// Booleans read as 0 or 1, and doubles are truncated toward zero.
TEST(JsonIntegers, InRangeNumbersReadAsTheLibraryReadThem)
{
    // The minimum int is written as `-2147483647 - 1` because the literal 2147483648 does not fit
    // in an int.
    const std::pair<json, int> cases[] = {
        {json(7), 7},           {json(-3), -3},         {json(7u), 7},
        {json(2147483647), 2147483647}, {json(-2147483648LL), -2147483647 - 1},
        {json(6.0), 6},         {json(2.9), 2},         {json(-2.9), -2}, // truncated toward zero, as before
        {json(true), 1},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(neural::json_int(value), expected) << value.dump();
}

TEST(JsonIntegers, NumbersNoIntHoldsAreRejectedByValue)
{
    // The list covers each value just outside int on both sides, as a double and as an integer. It
    // also covers 2^32 + 1 (which a 32-bit wrap would turn into 1), magnitudes far beyond int, and
    // infinity.
    for (const json& value : {json(1e47), json(-1e47), json(2147483648.0), json(2147483648LL), json(4294967297ULL),
                              json(-2147483649LL), json(std::numeric_limits<double>::infinity())})
    {
        try
        {
            (void)neural::json_int(value);
            ADD_FAILURE() << value.dump() << " was accepted";
        }
        catch (const std::runtime_error& e)
        {
            // The message ends with the JSON dump of the rejected value, so a failing model file
            // shows the number it contained.
            EXPECT_EQ(std::string(e.what()),
                      "Expected a whole number from -2147483648 to 2147483647, got " + value.dump());
        }
    }
    // Not a number at all: the library's own type error, as before.
    EXPECT_THROW((void)neural::json_int(json("8")), json::type_error);
    // A list read needs an array and an optional-key read needs an object. The wrong JSON type
    // still raises the library's type_error, not the range error.
    EXPECT_THROW((void)neural::json_int_list(json(8)), json::type_error);
    EXPECT_THROW((void)neural::json_int_or(json::array(), "channels", 1), json::type_error);
}

TEST(JsonIntegers, OptionalKeysAndListsUseTheSameRule)
{
    // The "list" entry mixes 2.0 with integers, to show that a whole double is accepted inside a
    // list. In "bad", one element out of range is enough to reject the whole list.
    const json object = {{"groups", 2}, {"huge", 1e20}, {"list", {1, 2.0, 3}}, {"bad", {1, 1e20}}};
    EXPECT_EQ(neural::json_int_or(object, "groups", 1), 2);
    // An absent key returns the fallback. A present key is checked with the same range rule as
    // json_int.
    EXPECT_EQ(neural::json_int_or(object, "absent", 5), 5);
    EXPECT_THROW((void)neural::json_int_or(object, "huge", 1), std::runtime_error);
    EXPECT_EQ(neural::json_int_list(object.at("list")), (std::vector<int>{1, 2, 3}));
    EXPECT_THROW((void)neural::json_int_list(object.at("bad")), std::runtime_error);
}

// In each file, one size field is replaced with a value outside int. Loading must fail with the
// reader's message. The check uses find, so the loader may add its own text around that message.
TEST(JsonIntegers, EveryArchitectureRefusesASizeBeyondInt)
{
    auto rng = testsupport::seededRandom(5);
    json lstm = testmodels::lstmFile(1, 4, rng);
    lstm["config"]["hidden_size"] = 1e47;
    json convnet = testmodels::convnetFile(2, {1, 2}, false, rng);
    convnet["config"]["dilations"] = {1, 4294967297ULL};
    json linear = testmodels::linearFile(64, "auto", rng);
    linear["config"]["out_channels"] = -1e30;
    json wavenet = testmodels::modelFile(testmodels::a2Config(3), {});
    wavenet["config"]["layers"][0]["channels"] = 3e9;
    json wavenetHead = testmodels::modelFile(testmodels::a2Config(8), {});
    wavenetHead["config"]["layers"][0]["head"]["kernel_size"] = 1e300;

    // SCOPED_TRACE labels any failure with the architecture name from the file.
    for (const json& file : {lstm, convnet, linear, wavenet, wavenetHead})
    {
        SCOPED_TRACE(file.at("architecture").get<std::string>());
        try
        {
            (void)neural::get_dsp(file);
            ADD_FAILURE() << "loaded";
        }
        catch (const std::exception& e)
        {
            EXPECT_NE(std::string(e.what()).find("Expected a whole number"), std::string::npos) << e.what();
        }
    }
}
} // namespace
