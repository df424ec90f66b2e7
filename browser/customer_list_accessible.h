#pragma once

class CustomerListView;
class QAccessibleInterface;

// What assistive technologies are told of the customer list: a tree whose
// items are its lines, each named by its caption, selectable unless it is a
// group's line, as they are told of a tree view.
QAccessibleInterface* NewCustomerListAccessible(CustomerListView* view);
