#pragma once

// The login item as a facility of the shell. While the application is built
// it prepares the registration of the running executable under the
// application's name and icon (building fails when the executable's path
// cannot be resolved). Its script section `autostart` offers pages `enable`, `disable`
// and `isEnabled`, each under its own permission, which no default grant holds.

#include "shell/bridge/script_section.hpp"
#include "shell/login_item/login_item.hpp"

#include <optional>

namespace krv::shell {

class LoginItemFacility final : public Facility {
public:
    explicit LoginItemFacility(std::vector<std::string> args);

    std::expected<void, std::string> initialise(const AppConfig& config) override;
    // The application that owns the facility keeps it as long as the section.
    std::optional<ScriptSection> script_section() const override;

    // Writes the registration prepared by `initialise`.
    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const;
    std::expected<bool, std::string> is_enabled() const;

private:
    std::vector<std::string> args_;
    std::optional<LoginItem> item_;
};

} // namespace krv::shell
