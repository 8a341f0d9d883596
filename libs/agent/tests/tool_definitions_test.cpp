// The tool table and the definitions the model is offered, tool results cut to
// size, and the required-string reader every tool uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/tools/definitions.hpp"
#include "agent/tools/output.hpp"
#include "agent/tools/table.hpp"
#include "base/json.hpp"
#include "support/files.hpp"

using namespace quillmark;
using json::Json;
using agent_testing::slurp;

namespace {

// Golden file of every offered definition, found from the QM_SOURCE_ROOT build definition; the
// first test compares against it and rewrites it when QM_WRITE_GOLDEN is set.
const std::filesystem::path kGolden =
    std::filesystem::path(QM_SOURCE_ROOT) / "libs/agent/tests/golden/tool_definitions.json";

// Keeps the definitions' order, so the vector comparisons built on it check which tools are
// offered and also their order.
std::vector<std::string> names_of(const std::vector<Json>& definitions) {
  std::vector<std::string> names;
  for (const Json& d : definitions) names.push_back(d.at("function").at("name").get<std::string>());
  return names;
}

}  // namespace

// Every definition the model can see, in table order and then update_plan,
// byte for byte as the model receives it (compact, keys in byte order).
TEST(ToolDefinitions, GoldenFileOfAllDefinitions) {
  // One compact definition per line, table rows first and update_plan last, so any change to a
  // description, key or order shows as a line difference.
  std::string written;
  // The dereference relies on definition_of having an entry for every table row; the next test
  // checks the names that must have none.
  for (const tools::ToolSpec& spec : tools::TOOLS) written += json::compact(*tools::definition_of(spec.name)) + "\n";
  written += json::compact(*tools::definition_of("update_plan")) + "\n";
  // With QM_WRITE_GOLDEN set, the golden file is overwritten before the comparison, so the check
  // then passes on whatever the code produces now. Only set it when a definition change is
  // intended. Binary mode keeps each "\n" a single byte.
  if (std::getenv("QM_WRITE_GOLDEN")) std::ofstream(kGolden, std::ios::binary) << written;
  EXPECT_EQ(written, slurp(kGolden));
}

// make_plan is forced in the plan request and never offered in the step loop.
TEST(ToolDefinitions, MakePlan) {
  // Keys come out in byte order at every level. maxItems 16 backs the "at most 16" in the
  // description. Only part and done_when are required, so approach may be left out. The \"
  // sequences are JSON escapes inside the raw literals.
  EXPECT_EQ(json::compact(planning::plan::make_plan_definition()),
            R"({"function":{"description":"Write the plan for this request before anything is built: one item per )"
            R"(visible part of the page (or of the request), top to bottom, at most 16.","name":"make_plan",)"
            R"("parameters":{"properties":{"items":{"items":{"properties":{"approach":{"description":"Which )"
            R"(existing section of this theme to use (by its name in the theme map), or \"new section\"",)"
            R"("type":"string"},"done_when":{"description":"What the merchant will see when it's done: texts, )"
            R"(buttons, images, layout, on desktop and phone","type":"string"},"part":{"description":"The part )"
            R"(in plain words a merchant understands, e.g. \"Hero with the heading 'New In: Nocturne' and a Shop )"
            R"(now button\"","type":"string"}},"required":["part","done_when"],"type":"object"},"maxItems":16,)"
            R"("type":"array"}},"required":["items"],"type":"object"}},"type":"function"})");
}

// Each row's builder must produce a function definition that carries the row's own name, with an
// object as its parameters; the streamed message in each failure names the row.
TEST(ToolDefinitions, EachBuilderNamesItsOwnTool) {
  for (const tools::ToolSpec& spec : tools::TOOLS) {
    Json d = spec.definition();
    EXPECT_EQ(d.at("type"), "function");
    EXPECT_EQ(d.at("function").at("name"), spec.name);
    EXPECT_EQ(d.at("function").at("parameters").at("type"), "object") << spec.name;
  }
  // definition_of gives nothing for make_plan (offered only in the plan request) or report_check.
  // The lookup is case-sensitive: "Read_file" misses even though read_file is a row.
  EXPECT_FALSE(tools::definition_of("make_plan"));
  EXPECT_FALSE(tools::definition_of("report_check"));
  EXPECT_FALSE(tools::definition_of("Read_file"));
}

// The three builders that leave the common shape: view_preview has no required list but still
// forbids extra properties, update_plan requires id, status and note but sets no
// additionalProperties, and theme_check takes no parameters at all.
TEST(ToolDefinitions, ShapesThatDifferFromTheCommonOne) {
  const Json view = tools::view_preview_definition()["function"]["parameters"];
  EXPECT_FALSE(view.contains("required"));
  EXPECT_EQ(view.at("additionalProperties"), false);

  const Json plan = planning::plan::update_plan_definition()["function"]["parameters"];
  EXPECT_FALSE(plan.contains("additionalProperties"));
  EXPECT_EQ(plan.at("required"), Json({"id", "status", "note"}));

  const Json check = tools::theme_check_definition()["function"]["parameters"];
  EXPECT_EQ(check.at("properties"), Json::object());
  EXPECT_EQ(check.at("required"), Json::array());

  // The common builder with an empty properties object and an empty required list still writes
  // both keys, adds additionalProperties false and type object, and wraps them as a function named
  // "x" with description "d".
  Json built = tools::definition("x", "d", Json::object(), {});
  EXPECT_EQ(json::compact(built),
            R"({"function":{"description":"d","name":"x","parameters":{"additionalProperties":false,)"
            R"("properties":{},"required":[],"type":"object"}},"type":"function"})");
}

// The codes each row carries: need (0 always, 1 preview, 2 images, 3 store),
// kind (0 read, 1 change, 2 other), approval (0 none, 1 edit, 2 destructive).
TEST(ToolTable, RowsInOrderWithTheirCodes) {
  // The enum values read as plain ints, using the codes listed above.
  struct Row {
    const char* name;
    int need, kind, approval;
  };
  const Row want[] = {
      {"list_files", 0, 0, 0},   {"read_file", 0, 0, 0},        {"search", 0, 0, 0},
      {"find_setting", 0, 0, 0}, {"find_labels", 0, 0, 0},      {"remember", 0, 2, 0},
      {"edit_file", 0, 1, 1},    {"set_translations", 0, 1, 1}, {"add_section", 0, 1, 1},
      {"update_settings", 0, 1, 1}, {"write_file", 0, 1, 1},    {"delete_file", 0, 1, 2},
      {"find_image", 0, 2, 0},   {"use_image", 0, 2, 0},        {"ask_user", 0, 2, 0},
      {"theme_check", 0, 2, 0},  {"search_docs", 0, 0, 0},      {"view_preview", 1, 2, 0},
      {"read_store_data", 3, 0, 0}, {"save_image", 2, 2, 1},
  };
  // Sizes are checked first and fatally, so the indexed loop below never reads past the end of
  // want.
  ASSERT_EQ(std::size(want), tools::TOOLS.size());
  for (std::size_t i = 0; i < tools::TOOLS.size(); ++i) {
    const tools::ToolSpec& spec = tools::TOOLS[i];
    EXPECT_EQ(spec.name, want[i].name);
    EXPECT_EQ(static_cast<int>(spec.need), want[i].need) << spec.name;
    EXPECT_EQ(static_cast<int>(spec.kind), want[i].kind) << spec.name;
    EXPECT_EQ(static_cast<int>(spec.approval), want[i].approval) << spec.name;
    // registry_find must return the address of the table row itself, not a copy, so the comparison
    // is by pointer.
    EXPECT_EQ(tools::registry_find(spec.name), &spec);
  }
  // update_plan has a definition but no row. The lookup does not trim, so a trailing space misses.
  EXPECT_EQ(tools::registry_find("update_plan"), nullptr);
  EXPECT_EQ(tools::registry_find("delete_file "), nullptr);
}

TEST(ToolTable, AvailableDefinitionsOfferConditionalToolsOnlyWhenTheyHold) {
  std::vector<std::string> always;
  for (const auto& spec : tools::TOOLS)
    if (spec.need == tools::ToolNeed::None) always.push_back(std::string(spec.name));
  // 17 of the 20 rows need nothing. The other three are view_preview (preview), save_image
  // (images) and read_store_data (store).
  ASSERT_EQ(always.size(), 17u);

  // With every condition false, the offer is exactly the unconditional rows in table order.
  EXPECT_EQ(names_of(tools::available_definitions(false, false, false)), always);

  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> names = always;
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
  };
  // The arguments read (preview, images, store): each flag alone adds only its own tool, appended
  // after the unconditional rows.
  EXPECT_EQ(names_of(tools::available_definitions(true, false, false)), with({"view_preview"}));
  EXPECT_EQ(names_of(tools::available_definitions(false, true, false)), with({"save_image"}));
  EXPECT_EQ(names_of(tools::available_definitions(false, false, true)), with({"read_store_data"}));
  // All three together follow table order, not argument order: read_store_data is row 19 and
  // save_image row 20, so read_store_data comes first.
  EXPECT_EQ(names_of(tools::available_definitions(true, true, true)),
            with({"view_preview", "read_store_data", "save_image"}));
}

// The limit is 24,000 bytes. Output of exactly that size, and empty output, come back unchanged
// and without the note.
TEST(ToolOutput, CutAtTheLimitOnACharacterBoundary) {
  const std::string note = "\n… (output cut; read a smaller range)";
  std::string exact(24000, 'a');
  EXPECT_EQ(tools::cut_output(exact), exact);
  EXPECT_EQ(tools::cut_output(""), "");

  // 23,999 ASCII bytes and a three-byte character: 24,002 bytes, the
  // character straddling the limit goes whole.
  std::string straddling = std::string(23999, 'a') + "€";
  // "€" is three bytes starting at byte 23,999 and ending at 24,002. Keeping any of it would split
  // the character, so the cut falls back to 23,999 bytes and the note follows.
  EXPECT_EQ(tools::cut_output(straddling), std::string(23999, 'a') + note);

  // 24,001 bytes ending inside a two-byte character that starts at byte 23,999.
  std::string ending_inside = std::string(23999, 'a') + "é";
  ASSERT_EQ(ending_inside.size(), 24001u);
  EXPECT_EQ(tools::cut_output(ending_inside), std::string(23999, 'a') + note);

  // A character that ends exactly at the limit stays.
  std::string ends_at_limit = std::string(23998, 'a') + "é" + "b";
  // 23,998 + 2 bytes of "é" is exactly 24,000, so the character stays and only the final "b" goes.
  // The note is added beyond the limit, so a cut result is longer than 24,000 bytes.
  EXPECT_EQ(tools::cut_output(ends_at_limit), std::string(23998, 'a') + "é" + note);
}

// failed() sets only the text. Equality is member by member against an empty second member and
// false.
TEST(ToolOutput, FailedCarriesOnlyItsText) {
  tools::ToolOutput out = tools::ToolOutput::failed("nope");
  EXPECT_EQ(out, (tools::ToolOutput{"nope", {}, false}));
}

// The value is returned as sent, with its surrounding spaces and newline. A number, a null, a list
// and an absent key all give the same error, with the key in curly quotes.
TEST(ArgumentReaders, RequiredStringIsTheUntrimmedString) {
  Json args = {{"path", "  sections/a.liquid \n"}, {"n", 3}, {"nothing", nullptr}, {"list", {"a"}}};
  auto path = tools::required_str(args, "path");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "  sections/a.liquid \n");
  for (const char* key : {"n", "nothing", "list", "absent"}) {
    auto r = tools::required_str(args, key);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error(), std::string("missing “") + key + "”");
  }
  // Arguments that are not an object at all give the same missing-key error.
  EXPECT_EQ(tools::required_str(Json("path"), "path").error(), "missing “path”");
}

// json_text_clipped trims first and clips by characters, not bytes: a limit of 4 keeps "Héll",
// which is five bytes. A non-string or absent value gives "". json_id accepts only a string id: a
// numeric id or non-object arguments give nullopt.
TEST(ArgumentReaders, ClippedTextAndId) {
  Json args = {{"part", "  Héllo wörld  "}, {"n", 1}, {"id", "p1"}};
  EXPECT_EQ(tools::json_text_clipped(args, "part", 100), "Héllo wörld");
  EXPECT_EQ(tools::json_text_clipped(args, "part", 4), "Héll");
  EXPECT_EQ(tools::json_text_clipped(args, "n", 10), "");
  EXPECT_EQ(tools::json_text_clipped(args, "absent", 10), "");
  EXPECT_EQ(tools::json_id(args), "p1");
  EXPECT_EQ(tools::json_id(Json{{"id", 1}}), std::nullopt);
  EXPECT_EQ(tools::json_id(Json::array()), std::nullopt);
}
