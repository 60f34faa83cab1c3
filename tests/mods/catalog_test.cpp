// The catalog's identifier rule, option checks and version lookups.
#include <gtest/gtest.h>

#include "mods/catalog/mod_catalog.h"
#include "mods_support.h"

using namespace mods_test;

// The length cases sit on both sides of the limit: 96 passes, 97 fails. A dot is refused at either
// end but may repeat inside. The last case needs the explicit length 3, because a plain literal
// would stop at the NUL and become the valid id "a".
TEST(ModIdTest, Rule) {
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"a", true},
        {std::string(96, 'a'), true},
        {std::string(97, 'a'), false},
        {"", false},
        {"a.b", true},
        {"a..b", true},
        {"-a-", true},
        {"_", true},
        {"0.9_x-y", true},
        {".a", false},
        {"a.", false},
        {"Abc", false},
        {"a b", false},
        {"a/b", false},
        {"caf\xC3\xA9", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_mod_id(c.id), c.valid) << c.id;
}

TEST(ModIdTest, TrimUsesTheCLocaleSpaces) {
    EXPECT_EQ(trim_text(" \t\n\v\f\rx y\r\n"), "x y");
    EXPECT_EQ(trim_text("\xA0x"), "\xA0x");  // no-break space is not white space here
    EXPECT_EQ(trim_text("   "), "");
}

TEST(ModOptionTest, ValidateValue) {
    // From min 0 in steps of 5 up to 10, the accepted values are 0, 5 and 10, so 3 is refused
    // although it lies between the bounds.
    ModOption integer;
    integer.label = "Speed";
    integer.type = 2;
    integer.min = 0;
    integer.max = 10;
    integer.step = 5;
    // type keeps its default here, and validate_value must take that as the true/false kind.
    ModOption boolean;
    boolean.label = "Flag";
    ModOption choice;
    choice.label = "Mode";
    choice.type = 1;
    choice.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
    // max - min is 2^64 - 1, which overflows a signed subtraction. It is a multiple of 3, while
    // the value one lower leaves remainder 2, so a rounded distance could not tell the two apart.
    ModOption wide;
    wide.label = "Wide";
    wide.type = 2;
    wide.min = INT64_MIN;
    wide.max = INT64_MAX;
    wide.step = 3;
    struct Case {
        const ModOption* option;
        std::string value;
        std::string error;  // empty: accepted
    } cases[] = {
        {&integer, "0", ""},
        {&integer, "5", ""},
        {&integer, "10", ""},
        {&integer, "+5", ""},
        {&integer, " 5 ", ""},
        {&integer, "3", "Speed is outside its allowed range"},
        {&integer, "15", "Speed is outside its allowed range"},
        {&integer, "-5", "Speed is outside its allowed range"},
        {&integer, "0x5", "Speed is outside its allowed range"},
        {&integer, "five", "Speed is outside its allowed range"},
        {&integer, "99999999999999999999", "Speed is outside its allowed range"},
        {&boolean, "true", ""},
        {&boolean, "false", ""},
        {&boolean, "TRUE", "Flag must be true or false"},
        {&boolean, " true", "Flag must be true or false"},
        {&choice, "slow", ""},
        {&choice, "Slow", "Mode has an unknown choice"},
        // The distance from min does not fit 64 bits: still checked exactly.
        {&wide, "9223372036854775807", ""},  // 2^64 - 1 above min, a multiple of 3
        {&wide, "9223372036854775806", "Wide is outside its allowed range"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(c.option->validate_value(c.value, &error), c.error.empty()) << c.value;
        // The message is compared only for refusals, so the test does not fix what error holds
        // after an accepted value.
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error) << c.value;
        }
    }
    // A step below 1 refuses even min itself, and with step 0 a remainder check would divide by
    // zero. The null pointer shows that a caller may leave the message out.
    for (std::int64_t step : {0, -5}) {
        integer.step = step;
        EXPECT_FALSE(integer.validate_value("0", nullptr)) << step;
        EXPECT_FALSE(integer.validate_value("5", nullptr)) << step;
    }
}

class CatalogLookupTest : public CatalogTest {};

TEST_F(CatalogLookupTest, ActiveVersionIsSelectedOrLastInByteOrder) {
    for (const char* version : {"1.9.0", "1.10.0"}) {
        ModPackage package;
        package.id = "demo";
        package.version = version;
        package.features.push_back(make_feature("main", "Main"));
        catalog().packages["demo"][version] = package;
    }
    EXPECT_EQ(catalog().active_package("demo")->version, "1.9.0");  // "1.10.0" < "1.9.0"
    catalog().selection("demo").version = "1.10.0";
    EXPECT_EQ(catalog().active_package("demo")->version, "1.10.0");
    // "2.0" is not installed, so the lookup falls back to the last version, as it did before any
    // was selected.
    catalog().selection("demo").version = "2.0";
    EXPECT_EQ(catalog().active_package("demo")->version, "1.9.0");
    EXPECT_EQ(catalog().selection("demo").version, "2.0");  // the lookup leaves the selection
    EXPECT_EQ(catalog().active_package("other"), nullptr);
}

TEST_F(CatalogLookupTest, FeatureLookupsCreateTheSelection) {
    ModPackage package;
    package.id = "demo";
    package.version = "1.0";
    ModFeature on = make_feature("on", "On");
    on.default_enabled = true;
    ModFeature off = make_feature("off", "Off");
    package.features = {on, off};
    ModOption option;
    option.feature = "on";
    option.id = "level";
    option.default_value = "false";
    // feature_enabled has a side effect: these calls add the "demo" selection with the package's
    // version and entries for both features, which the next checks rely on.
    EXPECT_TRUE(catalog().feature_enabled(package, on));
    EXPECT_FALSE(catalog().feature_enabled(package, off));
    ASSERT_EQ(catalog().selections.count("demo"), 1u);
    EXPECT_EQ(catalog().selections["demo"].version, "1.0");
    EXPECT_EQ(catalog().selections["demo"].features.size(), 2u);
    EXPECT_EQ(catalog().option_value(package, on, option), "false");
    // The reference changes the stored selection in place. explicit_choice is set so that enabled
    // = false outranks default_enabled, and the value under the option's id outranks
    // default_value.
    FeatureSelection& chosen = catalog().selections["demo"].features["on"];
    chosen.explicit_choice = true;
    chosen.enabled = false;
    chosen.values["level"] = "true";
    EXPECT_FALSE(catalog().feature_enabled(package, on));
    EXPECT_EQ(catalog().option_value(package, on, option), "true");
}
