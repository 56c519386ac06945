#include "local_store/catalogue/storefront_id.h"

#include <string_view>
#include <utility>

namespace local_store {
namespace {

constexpr std::pair<std::string_view, std::string_view> kStorefronts[] = {
    {"USA", "143441"}, {"FRA", "143442"}, {"DEU", "143443"}, {"GBR", "143444"}, {"AUT", "143445"},
    {"BEL", "143446"}, {"FIN", "143447"}, {"GRC", "143448"}, {"IRL", "143449"}, {"ITA", "143450"},
    {"LUX", "143451"}, {"NLD", "143452"}, {"PRT", "143453"}, {"ESP", "143454"}, {"CAN", "143455"},
    {"SWE", "143456"}, {"NOR", "143457"}, {"DNK", "143458"}, {"CHE", "143459"}, {"AUS", "143460"},
    {"NZL", "143461"}, {"JPN", "143462"}, {"HKG", "143463"}, {"SGP", "143464"}, {"CHN", "143465"},
    {"KOR", "143466"}, {"IND", "143467"}, {"MEX", "143468"}, {"RUS", "143469"}, {"TWN", "143470"},
    {"VNM", "143471"}, {"ZAF", "143472"}, {"MYS", "143473"}, {"PHL", "143474"}, {"THA", "143475"},
    {"IDN", "143476"}, {"PAK", "143477"}, {"POL", "143478"}, {"SAU", "143479"}, {"TUR", "143480"},
    {"ARE", "143481"}, {"HUN", "143482"}, {"CHL", "143483"}, {"ROU", "143487"}, {"CZE", "143489"},
    {"ISR", "143491"}, {"UKR", "143492"}, {"BRA", "143503"}, {"ARG", "143505"}, {"COL", "143501"},
    {"PER", "143507"}, {"EGY", "143516"},
};

}  // namespace

std::optional<std::string> StorefrontID(const std::string& storefront) {
  for (const auto& [code, id] : kStorefronts)
    if (code == storefront) return std::string(id);
  return std::nullopt;
}

}  // namespace local_store
