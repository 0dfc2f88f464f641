// The program's job done as plainly as possible, as the reference that the
// real program is compared with.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace digitsumtest {

// The C locale's six blanks: nothing else separates tokens.
constexpr std::string_view blanks = " \t\n\v\f\r";

inline std::string plainsum(std::string_view input)
{
	std::vector<std::string> tokens;
	std::size_t i = 0;
	while (tokens.size() < 2) {
		i = input.find_first_not_of(blanks, i);
		if (i == std::string_view::npos)
			break;
		const std::size_t end = std::min(input.find_first_of(blanks, i), input.size());
		tokens.emplace_back(input.substr(i, end - i));
		i = end;
	}
	tokens.resize(2);
	std::string &a = tokens[0];
	std::string &b = tokens[1];
	const std::size_t width = std::max(a.size(), b.size());
	a.insert(0, width - a.size(), '0');
	b.insert(0, width - b.size(), '0');
	const auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : 0; };
	std::string result;
	for (std::size_t k = 0; k < width; k++)
		result += std::to_string(value(a[k]) + value(b[k]));
	return result;
}

} // namespace digitsumtest
