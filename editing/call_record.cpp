// "Add Call": the call record dialog for the selected customer.

#include "tform1.h"
#include "tform4.h"

#include "write_requests.h"

void TForm1::SpeedButton9Click()
{
    const std::optional<std::int32_t> row = SelectedRow();
    if (!row)
        return; // no customer to log a call for
    Form4->Tag = Customers.ID(*row);
    // Closed while saving, or after a save that may have been stored: the
    // call log tells.
    const int result = Form4->exec();
    if (result == TForm4::ResultCancel && !Form4->SaveAbandoned() && !Form4->ReloadNeeded())
        return;
    try {
        LoadCalls();
    } catch (const RequestAbandoned&) {
        throw;
    } catch (const TilloraError& e) {
        if (result != TForm4::ResultOk)
            throw; // whether the call was stored, nobody knows
        throw StoredButNotReloaded(QStringLiteral("The call was saved"),
                                   QStringLiteral("the call history"), e);
    }
    CallList();
}
