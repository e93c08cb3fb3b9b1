#import <Foundation/Foundation.h>

@protocol Priced
- (double)price;
@end

@interface Item : NSObject <Priced>
@property (nonatomic, copy) NSString *name;
- (double)price;
@end

@implementation Item
- (double)price {
    return 4.5;
}
@end
