// The company filter on SELECT texts: where the condition goes, what it never
// touches, and what it leaves alone.

#include "sqlserver/filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using lk::sqlserver::injectCompanyId;

// One row of a table-driven test. The tests below hand lists of these to expectAll, which compares
// the filter's whole output with the expected text, so a moved blank or line break fails as surely
// as a misplaced condition. Two random tests at the end cover combinations the tables do not list.
struct Case {
  const char* name;
  std::string sql;
  std::string expected;  // empty: the text comes back unchanged
};

// The default id is why the expected texts say FIRMA_ID=7. EXPECT rather than ASSERT lets the
// remaining rows run after a failure, and the name tells which row failed.
void expectAll(const std::vector<Case>& cases, long long id = 7) {
  for (const Case& c : cases) {
    const std::string& want = c.expected.empty() ? c.sql : c.expected;
    EXPECT_EQ(injectCompanyId(c.sql, id), want) << c.name;
  }
}

// A level is a SELECT with its own FROM, and each one gets the condition, innermost and outermost
// alike. A derived table therefore has to pass FIRMA_ID on to the level around it, as SRC.* does
// in the page text. There the innermost level gains a parenthesised OR, SRC gains a WHERE just
// before the blank and closing parenthesis, and the outer level gets the condition ahead of NUMBER
// BETWEEN.
TEST(CompanyFilter, PlacesTheConditionInEachLevel) {
  // Keywords count only as whole words: ORDERNO, WHEREABOUTS, T_UNION, ORG and ANDY steer nothing.
  // Bytes above 0x7F must come through unchanged, as the text is in code page 852 and not UTF-8.
  expectAll({
      {"no condition", "SELECT * FROM KLIENT", "SELECT * FROM KLIENT WHERE FIRMA_ID=7"},
      {"sub-query in the condition", "SELECT * FROM KLIENT WHERE ID IN (SELECT ID FROM KLIENTG WHERE ROK=2024)",
       "SELECT * FROM KLIENT WHERE FIRMA_ID=7 AND ID IN (SELECT ID FROM KLIENTG WHERE FIRMA_ID=7 AND ROK=2024)"},
      {"sub-query in the column list", "SELECT (SELECT MAX(X) FROM U) AS M FROM T",
       "SELECT (SELECT MAX(X) FROM U WHERE FIRMA_ID=7) AS M FROM T WHERE FIRMA_ID=7"},
      {"derived table", "SELECT * FROM (SELECT * FROM T WHERE A=1 OR B=2) D ORDER BY ID",
       "SELECT * FROM (SELECT * FROM T WHERE FIRMA_ID=7 AND (A=1 OR B=2)) D WHERE FIRMA_ID=7 ORDER BY ID"},
      {"table hint", "SELECT * FROM T WITH (NOLOCK)", "SELECT * FROM T WITH (NOLOCK) WHERE FIRMA_ID=7"},
      {"statement separator", "SELECT * FROM T;", "SELECT * FROM T WHERE FIRMA_ID=7;"},
      {"words that only contain keywords", "SELECT ORDERNO, WHEREABOUTS FROM T_UNION WHERE ORG=1 ANDY=2",
       "SELECT ORDERNO, WHEREABOUTS FROM T_UNION WHERE FIRMA_ID=7 AND ORG=1 ANDY=2"},
      {"code page 852 letters kept", "SELECT * FROM KLIENT WHERE MIASTO='\x9d\xa2\x64\xab'",
       "SELECT * FROM KLIENT WHERE FIRMA_ID=7 AND MIASTO='\x9d\xa2\x64\xab'"},
      {"a page of a query, tags and all",
       "SELECT TBL.* FROM (SELECT ROW_NUMBER() OVER(/*$ORDERBY*/ORDER BY ID/*^ORDERBY*/) AS NUMBER, SRC.* FROM "
       "(/*$SELECT*/SELECT * FROM KLIENT WHERE A=1 OR B=2/*^SELECT*/) SRC ) AS TBL WHERE NUMBER BETWEEN 1 AND 10 "
       "ORDER BY ID",
       "SELECT TBL.* FROM (SELECT ROW_NUMBER() OVER(/*$ORDERBY*/ORDER BY ID/*^ORDERBY*/) AS NUMBER, SRC.* FROM "
       "(/*$SELECT*/SELECT * FROM KLIENT WHERE FIRMA_ID=7 AND (A=1 OR B=2)/*^SELECT*/) SRC WHERE FIRMA_ID=7 ) AS TBL "
       "WHERE FIRMA_ID=7 AND NUMBER BETWEEN 1 AND 10 ORDER BY ID"},
  });
}

// AND binds tighter than OR, so FIRMA_ID=7 AND A=1 OR B=2 would return rows of every company with
// B=2. The parentheses prevent that. They are added only when an OR stands at the depth of the
// WHERE itself; in (A=1 OR B=2) AND C=3 the OR is already enclosed, and nothing is wrapped.
TEST(CompanyFilter, WrapsAConditionWithOrAtItsOwnDepth) {
  // The closing parenthesis goes right after the last token of the condition, before trailing
  // blanks, line breaks and comments. Placed after "-- both" it would become part of the comment
  // and leave the opening one unclosed.
  expectAll({
      {"or", "SELECT * FROM T WHERE A=1 OR B=2", "SELECT * FROM T WHERE FIRMA_ID=7 AND (A=1 OR B=2)"},
      {"or before order by", "SELECT * FROM T WHERE A=1 OR B=2 ORDER BY A",
       "SELECT * FROM T WHERE FIRMA_ID=7 AND (A=1 OR B=2) ORDER BY A"},
      {"or before group by", "SELECT A FROM T WHERE B=1 OR C=2 GROUP BY A",
       "SELECT A FROM T WHERE FIRMA_ID=7 AND (B=1 OR C=2) GROUP BY A"},
      {"or over lines", "SELECT *\nFROM T\nWHERE A=1\nOR B=2\n",
       "SELECT *\nFROM T\nWHERE FIRMA_ID=7 AND (A=1\nOR B=2)\n"},
      {"or only in parentheses", "SELECT * FROM T WHERE (A=1 OR B=2) AND C=3",
       "SELECT * FROM T WHERE FIRMA_ID=7 AND (A=1 OR B=2) AND C=3"},
      {"nested parentheses", "SELECT * FROM T WHERE ((A=1) OR (B=2 AND (C=3 OR D=4)))",
       "SELECT * FROM T WHERE FIRMA_ID=7 AND ((A=1) OR (B=2 AND (C=3 OR D=4)))"},
      {"or in every level",
       "SELECT * FROM T WHERE A IN (SELECT B FROM U WHERE C IN (SELECT D FROM V) OR E=1) OR F=2",
       "SELECT * FROM T WHERE FIRMA_ID=7 AND (A IN (SELECT B FROM U WHERE FIRMA_ID=7 AND (C IN (SELECT D FROM V "
       "WHERE FIRMA_ID=7) OR E=1)) OR F=2)"},
      {"or before a trailing comment", "SELECT * FROM T WHERE A=1 OR B=2 -- both",
       "SELECT * FROM T WHERE FIRMA_ID=7 AND (A=1 OR B=2) -- both"},
  });
}

// The new WHERE follows the last token of the FROM part, not the blank or comment before the next
// clause. With "T -- all" followed by ORDER BY on a new line, text added at the end of the first
// line would be commented out.
TEST(CompanyFilter, WithoutWhereGoesBeforeTheClausesThatFollowIt) {
  expectAll({
      {"order by", "SELECT * FROM T ORDER BY A", "SELECT * FROM T WHERE FIRMA_ID=7 ORDER BY A"},
      {"group by and having", "SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1",
       "SELECT A, COUNT(*) FROM T WHERE FIRMA_ID=7 GROUP BY A HAVING COUNT(*) > 1"},
      {"having alone", "SELECT COUNT(*) FROM T HAVING COUNT(*) > 1",
       "SELECT COUNT(*) FROM T WHERE FIRMA_ID=7 HAVING COUNT(*) > 1"},
      {"order by on the next line after a comment", "SELECT * FROM T -- all\nORDER BY A",
       "SELECT * FROM T WHERE FIRMA_ID=7 -- all\nORDER BY A"},
      {"bracketed names", "SELECT TOP 1 * FROM [T] ORDER BY [ID]",
       "SELECT TOP 1 * FROM [T] WHERE FIRMA_ID=7 ORDER BY [ID]"},
  });
}

// A set operator ends the condition of the SELECT before it, so an OR on the left is wrapped
// without reaching across UNION. A final ORDER BY belongs to the combined result and stays last,
// after the condition of the last side.
TEST(CompanyFilter, EachSideOfASetOperationGetsItsOwn) {
  expectAll({
      {"union", "SELECT A FROM T UNION SELECT A FROM U WHERE B=1 ORDER BY A",
       "SELECT A FROM T WHERE FIRMA_ID=7 UNION SELECT A FROM U WHERE FIRMA_ID=7 AND B=1 ORDER BY A"},
      {"union all, except, intersect",
       "SELECT A FROM T WHERE X=1 OR Y=2 UNION ALL SELECT A FROM U EXCEPT SELECT A FROM V INTERSECT SELECT A FROM W",
       "SELECT A FROM T WHERE FIRMA_ID=7 AND (X=1 OR Y=2) UNION ALL SELECT A FROM U WHERE FIRMA_ID=7 EXCEPT SELECT A "
       "FROM V WHERE FIRMA_ID=7 INTERSECT SELECT A FROM W WHERE FIRMA_ID=7"},
      {"parenthesised side", "SELECT A FROM T UNION (SELECT A FROM U)",
       "SELECT A FROM T WHERE FIRMA_ID=7 UNION (SELECT A FROM U WHERE FIRMA_ID=7)"},
      {"lower case", "SELECT a FROM t union select a from u", "SELECT a FROM t WHERE FIRMA_ID=7 union select a from u WHERE FIRMA_ID=7"},
  });
}

// White space already after WHERE is kept, and a blank is added only where none stood, as in
// WHERE(A=1). A comment there is passed over first, so the condition lands next to the first real
// token. Inserted words are upper case whatever the case of the text.
TEST(CompanyFilter, KeywordsInAnyCaseAfterAnyWhiteSpace) {
  expectAll({
      {"lower case", "SELECT * from T where a=1 or b=2 order by a",
       "SELECT * from T where FIRMA_ID=7 AND (a=1 or b=2) order by a"},
      {"mixed case order by", "SELECT * FROM T Order  By A", "SELECT * FROM T WHERE FIRMA_ID=7 Order  By A"},
      {"where before a line break", "SELECT * FROM T WHERE\nA=1", "SELECT * FROM T WHERE\nFIRMA_ID=7 AND A=1"},
      {"where before a tab", "SELECT * FROM T WHERE\tA=1", "SELECT * FROM T WHERE\tFIRMA_ID=7 AND A=1"},
      {"where before a parenthesis", "SELECT * FROM T WHERE(A=1)", "SELECT * FROM T WHERE FIRMA_ID=7 AND (A=1)"},
      {"where after a line break", "SELECT * FROM T\r\n\tWHERE A=1", "SELECT * FROM T\r\n\tWHERE FIRMA_ID=7 AND A=1"},
      {"comment between where and its condition", "SELECT * FROM T WHERE /*c*/ A=1 OR B=2",
       "SELECT * FROM T WHERE /*c*/ FIRMA_ID=7 AND (A=1 OR B=2)"},
  });
}

TEST(CompanyFilter, NeverRewritesLiteralsNamesOrComments) {
  expectAll({
      {"literal with where", "SELECT * FROM T WHERE A='x WHERE y'", "SELECT * FROM T WHERE FIRMA_ID=7 AND A='x WHERE y'"},
      {"literal with clauses", "SELECT 'a WHERE b ORDER BY c' FROM T", "SELECT 'a WHERE b ORDER BY c' FROM T WHERE FIRMA_ID=7"},
      {"literal with or and a doubled quote", "SELECT * FROM T WHERE A='it''s 1 OR 2'",
       "SELECT * FROM T WHERE FIRMA_ID=7 AND A='it''s 1 OR 2'"},
      {"literal with a parenthesis", "SELECT * FROM T WHERE A='(' ORDER BY B",
       "SELECT * FROM T WHERE FIRMA_ID=7 AND A='(' ORDER BY B"},
      {"unicode literal", "SELECT * FROM T WHERE A=N'x OR y'", "SELECT * FROM T WHERE FIRMA_ID=7 AND A=N'x OR y'"},
      {"line comment", "SELECT * FROM T -- WHERE x", "SELECT * FROM T WHERE FIRMA_ID=7 -- WHERE x"},
      {"block comment", "SELECT * FROM T /* WHERE A=1 OR B=2 */ ORDER BY A",
       "SELECT * FROM T WHERE FIRMA_ID=7 /* WHERE A=1 OR B=2 */ ORDER BY A"},
      {"nested block comments", "SELECT * FROM T /* a /* b */ WHERE c */",
       "SELECT * FROM T WHERE FIRMA_ID=7 /* a /* b */ WHERE c */"},
      {"bracketed names", "SELECT [WHERE], [ORDER BY] FROM [T] WHERE [OR]=1",
       "SELECT [WHERE], [ORDER BY] FROM [T] WHERE FIRMA_ID=7 AND [OR]=1"},
      {"bracketed name with a doubled bracket", "SELECT [a]] WHERE (] FROM T", "SELECT [a]] WHERE (] FROM T WHERE FIRMA_ID=7"},
      {"double-quoted names", "SELECT \"WHERE\" FROM \"T\" ORDER BY \"ORDER\"",
       "SELECT \"WHERE\" FROM \"T\" WHERE FIRMA_ID=7 ORDER BY \"ORDER\""},
  });
}

// Malformed texts are all or nothing: even when a WHERE was found before the unclosed parenthesis,
// no insertion may remain. The FROM in TRIM sits in parentheses that hold no SELECT, so it makes
// no level.
TEST(CompanyFilter, LeavesTextsAlone) {
  expectAll({
      // Only a text beginning exactly with "SELECT " is filtered.
      {"lower-case select", "select * from T", ""},
      {"leading blank", " SELECT * FROM T", ""},
      {"select then a line break", "SELECT\n* FROM T", ""},
      {"another statement", "UPDATE T SET A=1 WHERE B=2", ""},
      // A level without FROM reads no table.
      {"identity", "SELECT @@IDENTITY", ""},
      {"constant with a condition", "SELECT 1 WHERE 1=1 OR 2=2", ""},
      {"from inside a function", "SELECT TRIM('x' FROM 'xax')", ""},
      {"sub-query without from", "SELECT * FROM T WHERE EXISTS (SELECT 1)",
       "SELECT * FROM T WHERE FIRMA_ID=7 AND EXISTS (SELECT 1)"},
      {"outer level without from", "SELECT (SELECT COUNT(*) FROM T)", "SELECT (SELECT COUNT(*) FROM T WHERE FIRMA_ID=7)"},
      // Texts the server cannot read: unchanged, the server rejects them.
      {"unterminated literal", "SELECT * FROM T WHERE A='abc", ""},
      {"unterminated quoted name", "SELECT * FROM T WHERE \"A=1", ""},
      {"unterminated bracketed name", "SELECT * FROM [T", ""},
      {"unterminated block comment", "SELECT * FROM T /* x", ""},
      {"unclosed parenthesis", "SELECT * FROM T WHERE (A=1", ""},
      {"extra closing parenthesis", "SELECT * FROM T WHERE A=1)", ""},
  });
}

// Id 0 means no company and switches the filter off. The long id does not fit in 32 bits, so
// narrowing it anywhere on the way would show here.
TEST(CompanyFilter, CompanyIdAsDigits) {
  EXPECT_EQ(injectCompanyId("SELECT * FROM T WHERE A=1", 0), "SELECT * FROM T WHERE A=1");
  EXPECT_EQ(injectCompanyId("SELECT * FROM T", 0), "SELECT * FROM T");
  EXPECT_EQ(injectCompanyId("SELECT * FROM T", 1234567890123LL), "SELECT * FROM T WHERE FIRMA_ID=1234567890123");
}

// Walks the whole text once, advancing in part on each match; taking the earliest match is enough
// to decide. True means that no character of the original was lost, changed or reordered, but it
// says nothing about where the additions went.
bool isSubsequence(const std::string& part, const std::string& whole) {
  size_t i = 0;
  for (char c : whole)
    if (i < part.size() && part[i] == c) ++i;
  return i == part.size();
}

// Random texts built of the pieces that steer the filter, balanced or not.
TEST(CompanyFilter, RandomTextsOnlyGainInsertions) {
  const std::vector<std::string> pieces = {
      "SELECT ", "select ", " FROM ", "from", " WHERE ", "where", "\n", "\t", " ", "(", ")", "'", "''", "\"", "[",
      "]", "--", "/*", "*/", " OR ", " AND ", " ORDER BY ", " GROUP", " BY ", " HAVING ", " UNION ", ";", "T",
      "A=1", ",", "*", "\x9d", "N"};
  // A fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20241228);
  for (int round = 0; round < 20000; ++round) {
    // Odd rounds are sure to pass the opening check and reach the scanner. Even rounds may still
    // draw "SELECT " as their first piece, which is why the check below looks at the text and not
    // at the round.
    std::string sql = round % 2 ? "SELECT " : "";
    int n = std::uniform_int_distribution<int>(0, 24)(rng);
    for (int k = 0; k < n; ++k) sql += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    std::string out = injectCompanyId(sql, 7);
    ASSERT_TRUE(isSubsequence(sql, out)) << sql << "\n=> " << out;
    if (!sql.starts_with("SELECT ")) {
      ASSERT_EQ(out, sql);
    }
  }
}

// Whatever a literal, a name or a comment holds, the filter sees only its edges.
TEST(CompanyFilter, RandomContentOfLiteralsNamesAndCommentsIsInert) {
  // Letters that can spell words such as WHERE, ORDER BY or UNION, mixed with the marks that open
  // and close quotes, comments and parentheses.
  const std::string alphabet = "WHEREORDBYGUPNIAHVXCTSLF()'\"[]-/*; \n\t=,";
  // How each kind keeps its content: a closer inside is doubled, or characters
  // that would end it are left out.
  struct Quoting {
    const char* name;
    std::string open;
    std::string close;
    // 0 means that nothing is doubled; the alphabet has no such character, so the comparison below
    // cannot match.
    char doubled;
    // For block comments both characters go, so neither a closer nor a nested opener can form.
    std::string leftOut;
  };
  const std::vector<Quoting> quotings = {
      {"literal", "'", "'", '\'', ""},
      {"quoted name", "\"", "\"", '"', ""},
      {"bracketed name", "[", "]", ']', ""},
      {"block comment", "/*", "*/", 0, "*/"},
      {"line comment", "--", "\n", 0, "\n"},
  };
  std::mt19937 rng(7);
  for (const Quoting& q : quotings) {
    for (int round = 0; round < 2000; ++round) {
      std::string content;
      int n = std::uniform_int_distribution<int>(0, 30)(rng);
      for (int k = 0; k < n; ++k) {
        char c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        // Searching an empty leftOut finds nothing, so those kinds keep each drawn character.
        if (q.leftOut.find(c) != std::string::npos) continue;
        content += c;
        if (c == q.doubled) content += c;
      }
      std::string inert = q.open + content + q.close;
      // The piece stands once before FROM and once inside the condition. The 1 after it gives the
      // condition a real last token even when the piece is a comment. An OR, WHERE or parenthesis
      // wrongly read from the content would move the insertion or add parentheses, and the exact
      // comparison would fail.
      std::string sql = "SELECT X" + inert + " FROM T WHERE A=" + inert + "1 ORDER BY B";
      ASSERT_EQ(injectCompanyId(sql, 7), "SELECT X" + inert + " FROM T WHERE FIRMA_ID=7 AND A=" + inert + "1 ORDER BY B")
          << q.name << ": " << content;
    }
  }
}

}  // namespace
