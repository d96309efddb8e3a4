// The reference (docs/reference.md) against the code: every command the command export lists, every
// member of the data model, every setting and every unified error code has its place there. Each is
// read from the code itself, so one added later without its documentation fails here by its name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/error_codes.hpp"
#include "model/model_json.hpp"
#include "settings/setting_names.hpp"
#include "temp_home.hpp"

namespace quorvel::testing {
namespace {

using Json = nlohmann::ordered_json;

std::string ReadFile(const std::string& relative) {
  std::ifstream file(std::string(QUORVEL_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(file) << relative << " not found";
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The reference cut at its headings: the text under "## Title" runs to the next "## ", the text under
// "### Title" to the next heading of either level.
class TReference {
 public:
  TReference() {
    std::istringstream lines(ReadFile("docs/reference.md"));
    std::string* chapter = nullptr;
    std::string* section = nullptr;
    std::string current_chapter;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("## ", 0) == 0) {
        current_chapter = Trim(line.substr(3));
        chapter = &chapters_[current_chapter];
        section = nullptr;
        continue;
      }
      if (line.rfind("### ", 0) == 0) {
        section = &sections_[current_chapter][Trim(line.substr(4))];
        if (chapter != nullptr) *chapter += line + "\n";
        continue;
      }
      if (chapter != nullptr) *chapter += line + "\n";
      if (section != nullptr) *section += line + "\n";
    }
  }

  bool HasChapter(const std::string& title) const { return chapters_.count(title) != 0; }
  const std::string* Section(const std::string& chapter, const std::string& title) const {
    const auto found = sections_.find(chapter);
    if (found == sections_.end()) return nullptr;
    const auto section = found->second.find(title);
    return section == found->second.end() ? nullptr : &section->second;
  }
  const std::string& Chapter(const std::string& title) const { return chapters_.at(title); }

 private:
  std::map<std::string, std::string> chapters_;
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// The first cells of the table rows of a text: "| `WEB` | ..." gives "`WEB`".
std::set<std::string> FirstCells(const std::string& text) {
  std::set<std::string> cells;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("|", 0) != 0) continue;
    const size_t end = line.find('|', 1);
    if (end != std::string::npos) cells.insert(Trim(line.substr(1, end - 1)));
  }
  return cells;
}

std::string Code(const std::string& name) {
  return "`" + name + "`";
}

// The commands as the plug-in lists them, from {"command":"help"} through the export a host calls.
Json HelpAnswer() {
  TempHome home;
  void* library = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  if (library == nullptr) return {};
  using CommandFunction = char* (*)(const char*);
  using FreeFunction = void (*)(char*);
  const auto command = reinterpret_cast<CommandFunction>(dlsym(library, "Quorvel_Command"));
  const auto release = reinterpret_cast<FreeFunction>(dlsym(library, "Quorvel_Free"));
  Json answer;
  if (command != nullptr && release != nullptr) {
    char* text = command(R"({"command":"help"})");
    answer = Json::parse(text, nullptr, false);
    release(text);
  }
  dlclose(library);
  return answer;
}

// Every struct of the model header with its data members in declared order. The header is plain:
// one member per line, "type Name;" or "type Name = default;"; functions and static members are no
// data members.
std::map<std::string, std::vector<std::string>> ModelStructs() {
  std::map<std::string, std::vector<std::string>> structs;
  std::istringstream lines(ReadFile("include/quorvel/model.hpp"));
  const std::regex opening(R"(^struct (\w+) \{$)");
  const std::regex member(R"(^  [A-Za-z_][\w:<>, ]*[\w>] (\w+)( = [^;]+)?;( *//.*)?$)");
  std::vector<std::string>* current = nullptr;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, opening)) {
      current = &structs[match[1]];
    } else if (line.rfind("};", 0) == 0) {
      current = nullptr;
    } else if (current != nullptr && line.find("static ") == std::string::npos &&
               std::regex_match(line, match, member)) {
      current->push_back(match[1]);
    }
  }
  return structs;
}

// The members a record has in JSON, which the model's own mapping writes for every data member.
std::vector<std::string> JsonMembers(const TModelJson& json) {
  std::vector<std::string> names;
  for (const auto& item : json.items()) names.push_back(item.key());
  return names;
}

// The unified codes of the error-code header: every kCode... constant.
std::vector<std::string> ErrorCodes() {
  std::vector<std::string> codes;
  const std::string header = ReadFile("src/model/error_codes.hpp");
  const std::regex constant(R"re(inline constexpr std::string_view kCode\w+ = "([^"]+)";)re");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), constant); it != std::sregex_iterator();
       ++it)
    codes.push_back((*it)[1]);
  return codes;
}

TEST(Reference, ListsEveryCommandThatHelpLists) {
  const Json help = HelpAnswer();
  ASSERT_TRUE(help.is_object() && help.value("ok", false) && help["commands"].is_array()) << help.dump();
  ASSERT_GT(help["commands"].size(), 20u);
  const TReference reference;
  ASSERT_TRUE(reference.HasChapter("Quorvel_Command"));
  for (const Json& command : help["commands"]) {
    const std::string name = command["command"];
    const std::string* section = reference.Section("Quorvel_Command", Code(name));
    if (section == nullptr) {
      ADD_FAILURE() << "docs/reference.md has no section \"### `" << name << "`\" for the command " << name;
      continue;
    }
    for (const Json& member : command["members"]) {
      EXPECT_NE(section->find(Code(member)), std::string::npos)
          << "docs/reference.md: the command " << name << " does not document its member " << member;
    }
    EXPECT_NE(section->find("```json\n{\"command\":\"" + name + "\""), std::string::npos)
        << "docs/reference.md: the command " << name << " has no example request";
  }
}

TEST(Reference, DocumentsEveryMemberOfTheDataModel) {
  const auto structs = ModelStructs();
  // The header's reading is held to the model's JSON mapping, which names every data member: a
  // member that the simple reading missed would otherwise go unchecked.
  const std::map<std::string, std::vector<std::string>> mapped = {
      {"TKassaCheckParam", JsonMembers(ToJson(TKassaCheckParam{}))},
      {"TKassaAdvParam", JsonMembers(ToJson(TKassaAdvParam{}))},
      {"TKassaAuthorizationResult", JsonMembers(ToJson(TKassaAuthorizationResult{}))},
      {"TGeneralCheckReport", JsonMembers(ToJson(TGeneralCheckReport{}))},
      {"TGeneralKassaReport", JsonMembers(ToJson(TGeneralKassaReport{}))},
      {"TGeneralMoneyOperation", JsonMembers(ToJson(TGeneralMoneyOperation{}))},
  };
  for (const auto& [record, members] : mapped) {
    ASSERT_TRUE(structs.count(record)) << "model.hpp: struct " << record << " not found";
    for (const std::string& member : members) {
      const auto& parsed = structs.at(record);
      EXPECT_NE(std::find(parsed.begin(), parsed.end(), member), parsed.end())
          << "the reading of model.hpp missed " << record << "." << member;
    }
  }
  ASSERT_GE(structs.size(), 14u);

  const TReference reference;
  ASSERT_TRUE(reference.HasChapter("The data model"));
  for (const auto& [record, members] : structs) {
    const std::string* section = reference.Section("The data model", Code(record));
    if (section == nullptr) {
      ADD_FAILURE() << "docs/reference.md has no section \"### `" << record << "`\" for the struct "
                    << record;
      continue;
    }
    const std::set<std::string> rows = FirstCells(*section);
    for (const std::string& member : members) {
      EXPECT_TRUE(rows.count(Code(member)))
          << "docs/reference.md: the table of " << record << " has no row for its member " << member;
    }
  }
}

TEST(Reference, ListsEverySettingName) {
  const TReference reference;
  ASSERT_TRUE(reference.HasChapter("Settings"));
  const std::set<std::string> rows = FirstCells(reference.Chapter("Settings"));
  for (const TSettingName& name : kSettingNames) {
    EXPECT_TRUE(rows.count(Code(std::string(name.Stored))))
        << "docs/reference.md: the settings table has no row for the setting " << name.Stored;
  }
}

TEST(Reference, ListsEveryErrorCode) {
  const std::vector<std::string> codes = ErrorCodes();
  // The reading of the header must find what the code uses.
  for (const std::string_view known : {kCodeNotDelivered, kCodeMaybeProcessed, kCodeShiftAlreadyClosed}) {
    EXPECT_NE(std::find(codes.begin(), codes.end(), known), codes.end())
        << "the reading of error_codes.hpp missed " << known;
  }
  const TReference reference;
  ASSERT_TRUE(reference.HasChapter("Error codes"));
  const std::set<std::string> rows = FirstCells(reference.Chapter("Error codes"));
  for (const std::string& code : codes) {
    EXPECT_TRUE(rows.count("\"" + code + "\""))
        << "docs/reference.md: the table of error codes has no row for the code " << code;
  }
}

TEST(Reference, TheReadmeLinksToIt) {
  EXPECT_NE(ReadFile("README.md").find("(docs/reference.md"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::testing
