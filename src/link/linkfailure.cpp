/*
 * Maps each link failure to a fixed English sentence. Values without wording of their own, `None`
 * among them, leave the switch and share the last one, so the result is never null.
 */
#include "link/linkfailure.h"

const char *linkFailureText(LinkFailure failure)
{
    switch (failure) {
    case LinkFailure::Busy:
        return "The badge is busy with another request.";
    case LinkFailure::NoAnswer:
    case LinkFailure::WentAway:
        return "The badge did not answer.";
    case LinkFailure::TooLong:
        return "The badge's reply grew too long; it was not read.";
    case LinkFailure::None:
    case LinkFailure::NotConnected:
    case LinkFailure::NotFound:
    case LinkFailure::OpenFailed:
    case LinkFailure::Refused:
    case LinkFailure::SettingsProblem:
    case LinkFailure::SettingRefused:
        break;
    }
    return "Device not connected";
}
