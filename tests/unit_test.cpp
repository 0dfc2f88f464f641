// The program's own helpers, compiled from its source with the entry renamed.
#define main digitsummain
#include "../main.cpp"
#undef main

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

struct conversion {
	std::string_view text;
	int value;
};

TEST(strtoint, followstheatoirule)
{
	const conversion cases[] = {
		conversion{"7", 7}, conversion{"0", 0}, conversion{"9", 9},
		conversion{"a", 0}, conversion{"+", 0}, conversion{"-", 0},
		conversion{"\x80", 0}, conversion{"\xff", 0}, conversion{"\0"sv, 0},
		conversion{"/", 0}, conversion{":", 0}, conversion{" ", 0},
		conversion{"", 0},
		conversion{"  \t\n\v\f\r42", 42}, conversion{"+17", 17}, conversion{"-17", -17},
		conversion{"--1", 0}, conversion{"+-1", 0}, conversion{"- 1", 0},
		conversion{"12abc", 12}, conversion{"12 34", 12}, conversion{"007", 7},
		conversion{"\xa0" "5", 0}, // not a C-locale blank
		conversion{"2147483647", INT_MAX}, conversion{"-2147483648", INT_MIN},
		conversion{"2147483648", INT_MAX}, conversion{"-2147483649", INT_MIN},
		conversion{"99999999999999999999999", INT_MAX},
		conversion{"-99999999999999999999999", INT_MIN},
	};
	for (const conversion &c : cases)
		EXPECT_EQ(strtoint(c.text), c.value) << "text \"" << c.text << "\"";
}

TEST(inttostr, givesradixtentext)
{
	const std::pair<int, std::string_view> cases[] = {
		{0, "0"}, {9, "9"}, {10, "10"}, {18, "18"}, {-3, "-3"},
		{INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
	};
	for (const auto &[value, text] : cases)
		EXPECT_EQ(inttostr(value), text) << "value " << value;
}

} // namespace
