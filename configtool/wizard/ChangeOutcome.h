#pragma once

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// How a change that the wizard asked the device service for came out.
enum class ChangeOutcome
{
    Done,
    Failed,    // also: the service did not confirm it in time
    AlreadySo, // nothing was asked: the setting held the wanted value already
    Stopped,   // nothing was asked: the wizard was asked to stop first
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
