#pragma once

// One-shot resumption handle of a suspended sign-in; defined with the sign-in paths.
namespace halvane {
class SignInContinuation;
}
