#pragma once

class AccountMenu;
class AnalyticsManager;
class DialogHost;
class Authenticator;
class EnvironmentManager;
class GalleryActions;
class GalleryListModel;
class RemoteImageLoader;
class Uploader;
class UrlOpener;

// What the workspace screen and the gallery grid are made with: the services
// they show and call, and the two pieces their views share (the account menu
// and the picture loader), and where their dialogs open. Every member outlives
// the screens.
struct BrowseContext
{
    Authenticator &authenticator;
    Uploader &uploader;
    GalleryListModel &galleries;
    GalleryActions &galleryActions;
    AnalyticsManager &analytics;
    EnvironmentManager &environment;
    UrlOpener &browser;
    AccountMenu &accountMenu;
    RemoteImageLoader &images;
    DialogHost &dialogs;
};
