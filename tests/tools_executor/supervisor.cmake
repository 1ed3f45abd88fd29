# quarnel_add_gtest(...)
