#pragma once
// Each test loads the settings windows afresh: a window left loaded keeps
// what an earlier test gave it, and the variables its load set. The
// destination switches are the default edition's, whichever edition this
// build is, and the build's own table is put back after the test.
#include <gtest/gtest.h>

#include <array>

#include "core/Formats.h"
#include "settings/Options.h"
#include "settings/frmAudioProp.h"
#include "settings/frmOptions.h"

namespace settingstest {

class FreshSettingsWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        UnloadOptions();
        UnloadAudioProp();
        g_sTargetFormat.clear();
        m_destinations = DestinationTable();
        SetDestinationTable(DefaultEditionDestinations());
        SetSupportedDestinations();
    }
    void TearDown() override
    {
        UnloadOptions();
        UnloadAudioProp();
        SetDestinationTable(m_destinations);
        SetSupportedDestinations();
    }
    DestinationSwitches m_destinations{};
};

} // namespace settingstest
