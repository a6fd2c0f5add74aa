#pragma once

#include <cstdint>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The wizard's texts in the language files, named for what they say; their
// wording lies in the language files. The switches' texts stand in their
// rows (DeviceSwitches.cpp).

// Shared by the steps.
constexpr std::int32_t kTextTheConfiguration = 170; // the argument of the notices that name the task
constexpr std::int32_t kTextWaitingForSignIn = 175;
constexpr std::int32_t kTextServiceNotSignedIn = 2778;
constexpr std::int32_t kTextStoppedIncomplete = 1584; // the abort notice
constexpr std::int32_t kTextYes = 1582;
constexpr std::int32_t kTextNo = 1583;
constexpr std::int32_t kTextChangeFailed = 4365; // a change the service did not confirm

// The step runner.
constexpr std::int32_t kTextWizardTitle = 1568;
constexpr std::int32_t kTextWizardIntroduction = 3991;
constexpr std::int32_t kTextNotManaged = 1592;
constexpr std::int32_t kTextUnmanaged = 4007;
constexpr std::int32_t kTextUnmanageFailed = 4008;

// The licence.
constexpr std::int32_t kTextLicenceNeeded = 3038;
constexpr std::int32_t kTextLicenceWhere = 1567; // takes kTextLicenceReference
constexpr std::int32_t kTextLicenceReference = 3995;
constexpr std::int32_t kTextLicenceQuestion = 1566; // takes the yes and the no word
constexpr std::int32_t kTextLicenceAcceptedAlready = 1617;

// The console login.
constexpr std::int32_t kTextUserNameQuestion = 3992;
constexpr std::int32_t kTextPasswordQuestion = 3993;
constexpr std::int32_t kTextLoginRejected = 3994;
constexpr std::int32_t kTextLoginHeading = 1623;
constexpr std::int32_t kTextLoggingIn = 1574;
constexpr std::int32_t kTextLoginFailed = 1575; // takes the reason
constexpr std::int32_t kTextUnknownReason = 1576;
constexpr std::int32_t kTextLoginTimedOut = 1577;
constexpr std::int32_t kTextEnterTfaCode = 1618;
constexpr std::int32_t kTextInvalidTfaCode = 1619;
constexpr std::int32_t kTextNameEmpty = 4391;
constexpr std::int32_t kTextNameNotUtf8 = 4392;
constexpr std::int32_t kTextNameControl = 4393;
constexpr std::int32_t kTextNameTooLong = 4394; // takes the limit
constexpr std::int32_t kTextPasswordEmpty = 4395;
constexpr std::int32_t kTextPasswordNotUtf8 = 4396;
constexpr std::int32_t kTextPasswordNul = 4397;
constexpr std::int32_t kTextPasswordTooLong = 4398; // takes the limit

// The managed device.
constexpr std::int32_t kTextRemovalPrevented = 1632;
constexpr std::int32_t kTextManagedBy = 1586; // takes the owner's name
constexpr std::int32_t kTextManagedWithoutOwner = 1585;
constexpr std::int32_t kTextReassignQuestion = 1621;
constexpr std::int32_t kTextAskOwnerQuestion = 1622;
constexpr std::int32_t kTextNoUnsharedGroup = 1578;
constexpr std::int32_t kTextAssignQuestion = 1579; // takes the device, the group and the account
constexpr std::int32_t kTextNotAssigned = 1570;
constexpr std::int32_t kTextAssigning = 1580;
constexpr std::int32_t kTextRegisteringManager = 1581;
constexpr std::int32_t kTextNowManaged = 1571;
constexpr std::int32_t kTextStepFailed = 1588; // takes kTextTheConfiguration

// The owner check after an assignment.
constexpr std::int32_t kTextNotOwner = 1595;

} // namespace ConfigurationWizard
} // namespace qxviewlayer
