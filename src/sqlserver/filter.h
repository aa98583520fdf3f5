#pragma once
// The company filter: a SELECT text restricted to one company's rows.
//
// Every SQL table carries the service column FIRMA_ID; a query sent on behalf of
// a company must see that company's rows only. The filter reads the text's
// structure instead of searching it for words, so that nothing inside a string
// literal, a quoted or bracketed name or a comment is ever rewritten.
//
// - Only a text beginning exactly with "SELECT " (upper case, then a blank) is
//   filtered; any other text, and any text with company 0, comes back unchanged.
// - Inside it, keywords are matched in any letter case, after any white space or
//   comment. Each SELECT with a FROM at its own parenthesis depth is one level and
//   gets its own filter: the main query, each sub-query and each side of a UNION,
//   EXCEPT or INTERSECT. A SELECT without FROM (SELECT 1, SELECT @@IDENTITY) is
//   left alone.
// - A level's condition ends at the same depth's ORDER BY, GROUP BY, HAVING,
//   UNION, EXCEPT, INTERSECT, SELECT or ";", at the closing parenthesis of its
//   depth, or at the end of the text.
// - A level with WHERE gets "FIRMA_ID=<id> AND " in front of its condition; a
//   condition with OR at its own depth is put in parentheses first, so that
//   `WHERE A=1 OR B=2` becomes `WHERE FIRMA_ID=<id> AND (A=1 OR B=2)`.
// - A level without WHERE gets " WHERE FIRMA_ID=<id>" right after its last word
//   before the end of its condition, so before its ORDER BY, GROUP BY or HAVING,
//   and before any comment that follows.
// - A text that SQL Server could not read anyway (an unterminated literal, quoted
//   or bracketed name or block comment, or unbalanced parentheses) comes back
//   unchanged: the server rejects it, so no rows are at stake.
// - The result is the original text byte for byte, with the insertions only.
// - Clauses not listed above that may follow a condition (FOR XML, OPTION) are
//   not recognised and end up inside the condition.
//
// Pure and thread-safe; the text's code page does not matter (only ASCII bytes
// have a meaning to it).

#include <string>
#include <string_view>

namespace lk::sqlserver {

// The text with the condition FIRMA_ID=<companyId> added; company 0 leaves it unchanged.
std::string injectCompanyId(std::string_view sql852, long long companyId);

}  // namespace lk::sqlserver
