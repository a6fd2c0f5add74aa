#pragma once

// The type of every setting's descriptor. It lives in the foundation because
// commands carry settings values with their descriptor (BCommand::AddParamAny).

#include <cstdint>

namespace qxhelper
{

// The 64-bit descriptor of a property: bits 32-40 form the type word, bits
// 0-31 are flags. Also used as the settings type of a persistent domain
// (1 machine, 2 user) and as the exclusion mask of a load.
using PropertyFlags = std::uint64_t;

// Type bits. Exactly one of F_Double .. F_ByteArray is set in a well-formed
// descriptor; F_Vector makes it a vector of that element type.
constexpr PropertyFlags F_Double = 0x100000000ULL;
constexpr PropertyFlags F_Int32 = 0x200000000ULL;
constexpr PropertyFlags F_Int64 = 0x400000000ULL;
constexpr PropertyFlags F_String = 0x800000000ULL;
constexpr PropertyFlags F_Bool = 0x1000000000ULL;
constexpr PropertyFlags F_ByteArray = 0x2000000000ULL;
constexpr PropertyFlags F_Vector = 0x4000000000ULL;
constexpr PropertyFlags F_Encrypted = 0x8000000000ULL;
constexpr PropertyFlags F_EncryptedPerName = 0x10000000000ULL;

// Flag bits that some operation of the system tests. The schemas set further
// bits that travel with the property and are interpreted nowhere.
constexpr PropertyFlags F_MachineScope = 0x1;       // persistent domain of settings type 1
constexpr PropertyFlags F_UserScope = 0x2;          // persistent domain of settings type 2
constexpr PropertyFlags F_NotAnnounced = 0x4;       // not sent to the device service on change
constexpr PropertyFlags F_ServiceOwned = 0x8;       // sent to a fixed destination
constexpr PropertyFlags F_NotAnnouncedToo = 0x10;   // like F_NotAnnounced
constexpr PropertyFlags F_NeverSaved = 0x20;        // never written to a storage
constexpr PropertyFlags F_NeverLoaded = 0x40;       // never read from a storage
constexpr PropertyFlags F_SkippedByToolLoad = 0x80; // excluded when the configuration tool loads the machine file
constexpr PropertyFlags F_LoadInFlavour5 = 0x800;   // read from a storage even in product flavour 5
constexpr PropertyFlags F_LoadInFlavour26 = 0x4000; // read from a storage even in product flavour 26

constexpr PropertyFlags SettingsTypeMachine = 1;
constexpr PropertyFlags SettingsTypeUser = 2;

// The descriptor with its low 32 bits cleared.
constexpr PropertyFlags GetTypeWord(PropertyFlags descriptor)
{
    return descriptor & ~PropertyFlags(0xFFFFFFFFULL);
}

// How a persistent domain saves and loads a property, chosen by the type word.
enum class PropertyStorageOperation
{
    None, // neither saved nor loaded; the property lives in memory only
    Double,
    Int32,
    Int64,
    String,
    Bool,
    ByteArray,
    IntVector,
    Int64Vector,
    StringVector,
    BoolVector,
    ByteArrayVector,
    CryptedString,
    CryptedByteArray,
    CryptedIntVector,
    CryptedStringVector,
};

constexpr PropertyStorageOperation GetStorageOperation(PropertyFlags descriptor)
{
    switch (GetTypeWord(descriptor))
    {
    case F_Double:
        return PropertyStorageOperation::Double;
    case F_Int32:
        return PropertyStorageOperation::Int32;
    case F_Int64:
        return PropertyStorageOperation::Int64;
    case F_String:
        return PropertyStorageOperation::String;
    case F_Bool:
        return PropertyStorageOperation::Bool;
    case F_ByteArray:
        return PropertyStorageOperation::ByteArray;
    case F_Vector | F_Int32:
        return PropertyStorageOperation::IntVector;
    case F_Vector | F_Int64:
        return PropertyStorageOperation::Int64Vector;
    case F_Vector | F_String:
        return PropertyStorageOperation::StringVector;
    case F_Vector | F_Bool:
        return PropertyStorageOperation::BoolVector;
    case F_Vector | F_ByteArray:
        return PropertyStorageOperation::ByteArrayVector;
    case F_Encrypted | F_String:
    case F_EncryptedPerName | F_String:
        return PropertyStorageOperation::CryptedString;
    case F_Encrypted | F_ByteArray:
    case F_EncryptedPerName | F_ByteArray:
        return PropertyStorageOperation::CryptedByteArray;
    case F_Encrypted | F_Vector | F_Int32:
    case F_EncryptedPerName | F_Vector | F_Int32:
        return PropertyStorageOperation::CryptedIntVector;
    case F_Encrypted | F_Vector | F_String:
    case F_EncryptedPerName | F_Vector | F_String:
        return PropertyStorageOperation::CryptedStringVector;
    default:
        return PropertyStorageOperation::None;
    }
}

// The index of the PropertyValue alternative that a persistent domain stores
// for this descriptor; -1 when the type word is neither saved nor loaded.
constexpr int GetStoredAlternative(PropertyFlags descriptor)
{
    switch (GetStorageOperation(descriptor))
    {
    case PropertyStorageOperation::Double:
        return 11;
    case PropertyStorageOperation::Int32:
        return 1;
    case PropertyStorageOperation::Int64:
        return 8;
    case PropertyStorageOperation::String:
    case PropertyStorageOperation::CryptedString:
        return 2;
    case PropertyStorageOperation::Bool:
        return 3;
    case PropertyStorageOperation::ByteArray:
    case PropertyStorageOperation::CryptedByteArray:
        return 4;
    case PropertyStorageOperation::IntVector:
    case PropertyStorageOperation::CryptedIntVector:
        return 5;
    case PropertyStorageOperation::Int64Vector:
        return 10;
    case PropertyStorageOperation::StringVector:
    case PropertyStorageOperation::CryptedStringVector:
        return 6;
    case PropertyStorageOperation::BoolVector:
        return 7;
    case PropertyStorageOperation::ByteArrayVector:
        return 9;
    case PropertyStorageOperation::None:
        break;
    }
    return -1;
}

// Who caused a change; recorded per key by the persistent domain.
enum PropertyChangedBy
{
    ChangedByUser = 0,
    ChangedByLogic = 1,
};

inline const wchar_t* PropertyChangedByText(PropertyChangedBy changedBy)
{
    return changedBy == ChangedByUser ? L"ChangedByUser" : L"ChangedByLogic";
}

} // namespace qxhelper
