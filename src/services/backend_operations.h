#pragma once
// The names of the backend's requests, as error reports and request lists name them.
namespace hv::operations {

inline constexpr char kLogin[] = "LoginWithCustomID";
inline constexpr char kUpdateDisplayName[] = "UpdateUserTitleDisplayName";
inline constexpr char kGetTitleData[] = "GetTitleData";
inline constexpr char kGetUserData[] = "GetUserData";
inline constexpr char kUpdateUserData[] = "UpdateUserData";
inline constexpr char kUpdateStatistics[] = "UpdatePlayerStatistics";
inline constexpr char kGetLeaderboard[] = "GetLeaderboard";
inline constexpr char kMakeTransferCode[] = "MakeTransferCode";
inline constexpr char kLoginWithTransferCode[] = "LoginWithTransferCode";

}  // namespace hv::operations
