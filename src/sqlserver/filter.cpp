#include "sqlserver/filter.h"

namespace lk::sqlserver {

// Not placed yet: the text goes out as it is.
std::string injectCompanyId(std::string_view sql852, long long) { return std::string(sql852); }

}  // namespace lk::sqlserver
