// Names for the cases of parameterised tests: a case that derives from NamedCase shows its name in
// failure messages, and CaseName makes the same name the test's suffix.
//
//   struct SpeedCase : tarvimo::testing::NamedCase { int mbps; };
//   INSTANTIATE_TEST_SUITE_P(Links, SpeedTest, ::testing::Values(SpeedCase{"Gigabit", 1000}),
//                            tarvimo::testing::CaseName());
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarvimo::testing {

struct NamedCase {
    const char* name; // letters, digits and underscores: it is part of the test's name

    friend std::ostream& operator<<(std::ostream& os, const NamedCase& c) { return os << c.name; }
};

struct CaseName {
    template <typename Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

} // namespace tarvimo::testing
