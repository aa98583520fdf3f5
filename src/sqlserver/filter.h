#pragma once
// The company filter: a SELECT text restricted to one company's rows.

#include <string>
#include <string_view>

namespace lk::sqlserver {

// The text with the condition FIRMA_ID=<companyId> added; company 0 leaves it unchanged.
std::string injectCompanyId(std::string_view sql852, long long companyId);

}  // namespace lk::sqlserver
